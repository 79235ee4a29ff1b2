# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack between staging the installed files and building the package:
# compresses the manual pages and the changelog as Debian wants them (gzip
# at its best, without a time stamp), whichever install rule put them there.
set(usr ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
file(GLOB_RECURSE pages LIST_DIRECTORIES false ${usr}/share/man/*)
list(FILTER pages EXCLUDE REGEX "\\.gz$")
foreach(file IN LISTS pages ITEMS ${usr}/share/doc/tamrisk/changelog)
  execute_process(COMMAND gzip -9 -n -f ${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
