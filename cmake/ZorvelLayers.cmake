# Subsystems in dependency order, and for each the subsystems its code uses.
# A unit test of a subsystem links that subsystem and its dependencies only.
set(ZORVEL_SUBSYSTEMS lang io config spool audio burn protocol web status daemon)

set(ZORVEL_DEPS_lang     "")
set(ZORVEL_DEPS_io       lang)
set(ZORVEL_DEPS_config   lang io)
set(ZORVEL_DEPS_spool    lang io config)
set(ZORVEL_DEPS_audio    lang io config spool burn)
set(ZORVEL_DEPS_burn     lang io config spool audio)
set(ZORVEL_DEPS_protocol lang io config spool audio burn)
set(ZORVEL_DEPS_web      lang io config)
set(ZORVEL_DEPS_status   lang io config spool audio burn protocol web)
set(ZORVEL_DEPS_daemon   lang io config spool audio burn protocol web status)
