# A manual page as plain text, for the Windows zips, whose users have no man: scdoc, then groff
# for a terminal of 78 columns, in ASCII, without bold, underline or hyphenation, with Windows
# line ends. Dated by the last commit, as the Linux pages are.
#   cmake -DPAGE=page.scd -DTEXT=page.txt -DSCDOC=scdoc -DGROFF=groff -DDATE_SCRIPT=... -P this
include("${DATE_SCRIPT}")
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${PAGE}" OUTPUT_VARIABLE page RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scdoc failed on ${PAGE}")
endif()
file(WRITE "${TEXT}.roff" "${page}")
execute_process(COMMAND "${GROFF}" -man -Tascii -P-cbou -rcR=1 -rLL=78n -rHY=0 "${TEXT}.roff"
                OUTPUT_VARIABLE text ERROR_VARIABLE problems RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT problems STREQUAL "")
  message(FATAL_ERROR "groff failed on ${PAGE}: ${problems}")
endif()
# The blank lines that stand for the page's top and bottom margins go.
string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${TEXT}" "${text}")
