#pragma once

class Server;

// Copying a master CD from one of the server's readers onto discs in a writer.

// The "burnCopy" command: takes a reader and then a writer through their queues,
// asks for the master, and writes the requested number of copies, each on a medium
// of its own (the writer is ejected after every copy). Answers "OK cdrecord
// success". Every copy, good or failed, is recorded in the sessions log. Throws every
// failure; both devices are free again and both queue entries gone on every way out.
void burnCopy(Server& server);

// One data copy with cdrecord, which reads the master's ISO 9660 track straight from
// the reader's raw device. Throws cdrecord's explanation of a failure, else
// "unknown cdrecord error".
void run_cdrecordCopy(Server& server);

// One copy of any CD (audio too) with cdrdao on the fly from the reader's device to
// the writer's. Throws the last error cdrdao reported when it fails, else
// "unknown cdrdao error".
void run_cdrdaoCopy(Server& server);
