#pragma once

struct BurnJob;
class JobEvents;

// Copying a master CD from one of the server's readers onto discs in a writer.

// The copy job: takes a reader and then a writer through their queues, asks for the
// master, and writes the requested number of copies, each on a medium of its own
// (the writer is ejected after every copy). Finishes with "cdrecord success". Every
// copy, good or failed, is recorded in the sessions log. Throws every failure; both
// devices are free again and both queue entries gone on every way out.
void burnCopy(BurnJob& job, JobEvents& events);

// One data copy with cdrecord, which reads the master's ISO 9660 track straight from
// the reader's raw device. Throws cdrecord's explanation of a failure, else
// "unknown cdrecord error".
void copyWithCdrecord(BurnJob& job, JobEvents& events);

// One copy of any CD (audio too) with cdrdao on the fly from the reader's device to
// the writer's. Throws the last error cdrdao reported when it fails, else
// "unknown cdrdao error".
void copyWithCdrdao(BurnJob& job, JobEvents& events);
