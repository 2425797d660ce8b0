# Subsystems in dependency order, and for each the subsystems its unit tests link.
# The foundation (lang, io, config) is tested on its own; the subsystems above it
# use one another (the store reads the writer table, uploads convert audio,
# burning writes through the store), so their tests link them all.
set(ZORVEL_SUBSYSTEMS lang io config spool audio burn protocol web status daemon)

set(ZORVEL_DEPS_lang   "")
set(ZORVEL_DEPS_io     lang)
set(ZORVEL_DEPS_config lang io)
set(ZORVEL_UPPER_LAYERS lang io config spool audio burn protocol web status)
foreach(sub spool audio burn protocol web status daemon)
  set(ZORVEL_DEPS_${sub} ${ZORVEL_UPPER_LAYERS})
endforeach()
