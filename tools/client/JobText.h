// What the client says about a burn, blank or copy in the user's terms: the medium
// it asks for, the summary once the server answered OK, and one line of advice for
// the tool errors that have a common cause. The server's own texts are kept as
// they are (in the events and after -v); these only say what they mean.
#pragma once

#include <string>

#include "Options.h"

namespace JobText {

enum class Job { Burn, Blank, Copy };

// "a CD-R or CD-RW", "a DVD+R", "a DVD+RW": what the writer waits for.
std::string mediumWanted(const std::string& medium);
// "CD", "DVD+R" or "DVD+RW": the disc as the summary names it.
std::string discName(const std::string& medium);

// The line that ends a job the server finished with OK.
std::string summary(Job job, const Options& options);

// One line on what to do about a failure the server reported with the tool's raw
// text; "" when the text has no common cause.
std::string advice(Job job, const Options& options, const std::string& failure);

// A message of the server's reservation text with the CD wording of its default
// file replaced for a DVD job; other messages are returned as they are.
std::string reservationMessage(const std::string& text, const std::string& medium);

}  // namespace JobText
