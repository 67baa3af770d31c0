// The file update monitor thread: changed local copies and ended viewers lead to a re-upload.
#pragma once

namespace qb {

class JobOwner;

// The body of the file update monitor thread. Three sources lead to the
// window's checkForUpdate: change notices for the working directory of the
// stored files (a file is checked once it has been left alone for the settle
// time), the end of a process that opened a stored file (the watch list), and
// a slow sweep over the rows of the file view, one row per idle tick. Ends
// when finishEvent is set, or at once when the directory cannot be watched.
int monitorThreadMain(JobOwner& owner);

}  // namespace qb
