/*
 * Declares the help texts as constant strings whose definitions live elsewhere.
 */
#pragma once

extern const char* const cdrecordHelpText;
extern const char* const cdrecordBlankHelpText;
