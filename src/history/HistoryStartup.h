#pragma once

// Opens the job history the configuration names (historyFile, else history.db in
// logDir), installs it as the process's history and gives every data upload a tap
// that hashes it. A history that cannot be opened is logged and left out: burns go
// on without it.
void installJobHistory();

// The configuration's suspect mark: a writer whose last this many jobs failed.
int suspectAfterFailures();
