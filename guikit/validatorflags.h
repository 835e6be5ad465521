#pragma once

// Options of the kit's text validators, combined as bits.
namespace ValidatorFlags {
enum Flag {
    AllowEmpty = 1,            // empty text is acceptable
    AllowLeadingSpace = 2,     // the text may start with white space
    AllowTrailingSpace = 4,    // the text may end with white space
    AllowFileNameSpecials = 8, // * / \ : " > < | ? are allowed (file-name validator only)
};
} // namespace ValidatorFlags
