/*
 * Hands out validators built on the first call and kept until the program ends; callers must not
 * delete them.
 */
#include "sharedvalidators.h"

#include "ipaddressvalidator.h"
#include "nonemptyvalidator.h"
#include "unsignedintvalidator.h"

namespace SharedValidators {

NonEmptyValidator* nonEmpty()
{
    static NonEmptyValidator validator;
    return &validator;
}

IpAddressValidator* ipAddress()
{
    static IpAddressValidator validator;
    return &validator;
}

// A separate object from the one ipAddress returns.
IpAddressValidator* ipAddressEdit()
{
    static IpAddressValidator validator;
    return &validator;
}

UnsignedIntValidator* ipPort()
{
    static UnsignedIntValidator validator(1024, 49151);
    return &validator;
}

} // namespace SharedValidators
