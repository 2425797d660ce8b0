# Subsystems in dependency order: a subsystem includes only itself and the ones
# before it (tests/layers/check-layers.sh checks the includes; protocol and web, the
# two fronts, do not include each other). Each subsystem's unit tests link it and
# the layers below it, so a wrong-way dependency also fails to link.
set(ZORVEL_SUBSYSTEMS lang io config audio spool activity history burn protocol web status daemon)

set(zorvel_below "")
foreach(sub IN LISTS ZORVEL_SUBSYSTEMS)
  set(ZORVEL_DEPS_${sub} ${zorvel_below})
  list(APPEND zorvel_below ${sub})
endforeach()
unset(zorvel_below)
