// obrix-host dead-letters [--requeue]: the records the plug-in gave up on
// (attached file missing, a record the engine calls invalid), read from the
// engine's working folder without loading the plug-in, and put back into
// the retry queue for the plug-in's next start.
#ifndef OBRIX_HOST_DEAD_LETTERS_COMMAND_H
#define OBRIX_HOST_DEAD_LETTERS_COMMAND_H

#include <cstdint>
#include <string>
#include <vector>

namespace obrix_host {

// One dead letter, as the plug-in's reasons file describes it.
struct DeadLetter {
    int64_t time = 0;  // seconds since 1970 when it was moved there
    int status = 0;    // the engine status of its last refusal
    unsigned refusals = 0;
    std::string module;
    std::string reason;
};

// What the engine's working folder holds: the letters (with their reasons)
// and whether some were put back and wait for the next start-up.
struct DeadLetterFacts {
    std::string path;  // the dead-letter file
    std::vector<DeadLetter> letters;
    bool requeue_pending = false;
};

// Reads the facts of the installation at the product root.
DeadLetterFacts ReadDeadLetters();

// Runs the subcommand with `args` (after "dead-letters"); the exit status.
int RunDeadLetters(const std::vector<std::string>& args, bool json);

}  // namespace obrix_host

#endif
