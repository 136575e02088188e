// What ljtdac says when asked about itself instead of being asked to run.
#pragma once

// When an argument asks for help (--help, -h, /?) or the version (--version), prints the
// answer to stdout and returns true: the caller then ends without touching the module.
// Every other argument is ignored.
bool AnswerInfoRequest(int argc, char **argv);
