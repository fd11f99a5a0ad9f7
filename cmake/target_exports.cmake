# cmake -DLIST=exports.txt -DOUT=table.cpp -P target_exports.cmake
#
# Compiles the target kernel's export list ("NAME all|gpl" lines, '#' for
# comments) into hostk's table (target_exports.hpp), sorted by name so that
# the loader can search it. A malformed line or a name listed twice fails
# the build.
file(STRINGS "${LIST}" lines ENCODING UTF-8)
set(entries)
set(line_number 0)
foreach(line IN LISTS lines)
  math(EXPR line_number "${line_number} + 1")
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_]*) (all|gpl)$")
    message(FATAL_ERROR "${LIST}:${line_number}: not a \"NAME all|gpl\" line: ${line}")
  endif()
  # A blank sorts before every character of a name: "a all" before "a1 all".
  list(APPEND entries "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
endforeach()
list(SORT entries)

set(body "")
set(previous "")
foreach(entry IN LISTS entries)
  string(REGEX MATCH "^([^ ]*) (.*)$" fields "${entry}")
  set(name "${CMAKE_MATCH_1}")
  set(kind "${CMAKE_MATCH_2}")
  if(name STREQUAL previous)
    message(FATAL_ERROR "${LIST}: ${name} is listed twice")
  endif()
  set(previous "${name}")
  string(APPEND body "    {\"${name}\", ExportKind::${kind}},\n")
endforeach()

file(WRITE "${OUT}"
  "// Generated from target/linux/exports.txt by cmake/target_exports.cmake.\n"
  "#include \"kernel/module/target_exports.hpp\"\n\n"
  "namespace hostk {\n\n"
  "namespace {\n\n"
  "const TargetExport kTargetExports[] = {\n${body}};\n\n"
  "}  // namespace\n\n"
  "std::span<const TargetExport> target_exports() { return kTargetExports; }\n\n"
  "}  // namespace hostk\n")
