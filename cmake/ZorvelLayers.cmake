# Subsystems in dependency order, and for each the subsystems its unit tests link.
# The foundation (lang, io) is tested on its own; the subsystems above it
# use one another (the store reads the writer table, uploads convert audio,
# burning writes through the store), so their tests link them all.
set(ZORVEL_SUBSYSTEMS lang io config audio spool activity history burn protocol web status daemon)

set(ZORVEL_DEPS_lang   "")
set(ZORVEL_DEPS_io     lang)
set(ZORVEL_UPPER_LAYERS lang io config audio spool activity history burn protocol web status)
# The reload runs the tools through the process runner and reads their output with
# the cdrecord and mkisofs command helpers of burn.
set(ZORVEL_DEPS_config ${ZORVEL_UPPER_LAYERS})
foreach(sub audio spool activity history burn protocol web status daemon)
  set(ZORVEL_DEPS_${sub} ${ZORVEL_UPPER_LAYERS})
endforeach()
