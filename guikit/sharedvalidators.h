#pragma once

class IpAddressValidator;
class NonEmptyValidator;
class UnsignedIntValidator;

// The validator objects shared by every field of the kit: made once, never owned by a field.
namespace SharedValidators {

// Behind SettingsLineEdit::NonEmptyVerifier.
NonEmptyValidator* nonEmpty();
// Behind SettingsLineEdit::IpAddressVerifier.
IpAddressValidator* ipAddress();
// The address field (IpAddressEdit).
IpAddressValidator* ipAddressEdit();
// The port field (IpPortEdit): 1024 to 49151.
UnsignedIntValidator* ipPort();

} // namespace SharedValidators
