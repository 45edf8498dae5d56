# Writes the release version header: the first seven hex digits of the
# source revision, then the build date and time (UTC). Run at every build
# of a release configuration; the header only changes when the stamp does.
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
                OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR NOT revision MATCHES "^[0-9a-f]+$")
  set(revision "0000000")
endif()
string(SUBSTRING "${revision}" 0 7 revision)
string(TIMESTAMP stamp "%Y%m%d-%H%M" UTC)
set(INKFOLD_VERSION_TEXT "${revision}-${stamp}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
