#pragma once

#include "lang/String.h"

struct JobRecord;

// Mails the end of a job to its user when the account has an e-mail address: the
// job's number, kind, result and times. For a burn that went on without its client,
// whose user would otherwise learn nothing. Uses the account mails' program and
// argument vector; a failure is logged. Never throws.
void mailJobEnd(const String& accountId, const JobRecord& job);

// The mail's subject and text.
String jobEndSubject(const JobRecord& job);
std::string jobEndText(const JobRecord& job);
