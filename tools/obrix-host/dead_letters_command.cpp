#include "dead_letters_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "LxUtil.h"
#include "exit_codes.h"
#include "result_names.h"
#include "usage.h"

namespace obrix_host {
namespace {

using Json = nlohmann::ordered_json;

// The plug-in's names for these files (src/feedback/DeadLetters.h).
constexpr char kWorkDir[] = "/Library/Application Support/Lumorandix/common/lib/LXFBE/workdir";
constexpr char kLetters[] = "dead-letters";
constexpr char kReasons[] = "dead-letters.reasons";
constexpr char kRequeued[] = "dead-letters.requeue";

std::string WorkFile(const char* name) { return LxProductPath(kWorkDir) + "/" + name; }

bool Exists(const std::string& path) {
    std::ifstream in(path);
    return in.good();
}

// "<time>\t<status>\t<refusals>\t<module>\t<reason>"; false for another line.
bool ParseReason(const std::string& line, DeadLetter& letter) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    if (fields.size() != 5) return false;
    try {
        letter.time = std::stoll(fields[0]);
        letter.status = std::stoi(fields[1]);
        letter.refusals = static_cast<unsigned>(std::stoul(fields[2]));
    } catch (const std::exception&) {
        return false;
    }
    letter.module = fields[3];
    letter.reason = fields[4];
    return true;
}

void Print(const DeadLetterFacts& facts, bool json) {
    if (json) {
        Json out = {{"command", "dead-letters"},
                    {"count", facts.letters.size()},
                    {"path", facts.path},
                    {"requeue_pending", facts.requeue_pending}};
        Json letters = Json::array();
        for (const DeadLetter& letter : facts.letters)
            letters.push_back({{"module", letter.module},
                               {"reason", letter.reason},
                               {"status", letter.status},
                               {"status_name", ResultName(letter.status)},
                               {"refusals", letter.refusals},
                               {"time", letter.time}});
        out["letters"] = letters;
        std::printf("%s\n", out.dump().c_str());
        return;
    }
    std::printf("dead-letters: %zu in %s\n", facts.letters.size(), facts.path.c_str());
    for (const DeadLetter& letter : facts.letters)
        std::printf("  %s: %s (refused %u times, last %s)\n", letter.module.c_str(),
                    letter.reason.c_str(), letter.refusals, NamedResult(letter.status).c_str());
    if (facts.requeue_pending)
        std::printf("  put back earlier, waiting for the plug-in's next start: %s\n",
                    WorkFile(kRequeued).c_str());
}

int Requeue(const DeadLetterFacts& facts, bool json) {
    if (facts.requeue_pending) {
        std::fprintf(stderr,
                     "obrix-host: dead letters put back earlier still wait in %s for the plug-in's "
                     "next start\n",
                     WorkFile(kRequeued).c_str());
        return kExitCommandFailed;
    }
    if (!Exists(facts.path)) {
        if (json)
            std::printf("%s\n",
                        Json({{"command", "dead-letters"}, {"requeued", 0}}).dump().c_str());
        else std::printf("dead-letters: none to put back\n");
        return kExitOk;
    }
    // The plug-in reads the renamed file at its next start, adding the
    // records to its retry file before it removes this one.
    if (std::rename(facts.path.c_str(), WorkFile(kRequeued).c_str()) != 0) {
        std::fprintf(stderr, "obrix-host: cannot put back %s: %s\n", facts.path.c_str(),
                     std::strerror(errno));
        return kExitCommandFailed;
    }
    std::remove(WorkFile(kReasons).c_str());
    if (json)
        std::printf(
            "%s\n",
            Json({{"command", "dead-letters"}, {"requeued", facts.letters.size()}}).dump().c_str());
    else
        std::printf(
            "dead-letters: %zu put back; they rejoin the retry queue at the plug-in's next start\n",
            facts.letters.size());
    return kExitOk;
}

}  // namespace

DeadLetterFacts ReadDeadLetters() {
    DeadLetterFacts facts;
    facts.path = WorkFile(kLetters);
    facts.requeue_pending = Exists(WorkFile(kRequeued));
    std::ifstream in(WorkFile(kReasons));
    for (std::string line; std::getline(in, line);) {
        DeadLetter letter;
        if (ParseReason(line, letter)) facts.letters.push_back(letter);
    }
    // Letters of an older plug-in have no reasons: counted all the same.
    if (facts.letters.empty() && Exists(facts.path)) {
        DeadLetter unknown;
        unknown.reason = "no reason recorded";
        facts.letters.push_back(unknown);
    }
    return facts;
}

int RunDeadLetters(const std::vector<std::string>& args, bool json) {
    bool requeue = false;
    for (const std::string& arg : args) {
        if (arg == "--requeue") {
            requeue = true;
        } else if (arg == "--help") {
            std::printf(
                "Usage: obrix-host [--json] dead-letters [--requeue]\n\n"
                "Lists the records the plug-in moved to its dead letters, with why (an attached\n"
                "file missing or unreadable, a record the engine refuses as invalid). --requeue\n"
                "puts them all back into the retry queue: they are sent again from the plug-in's\n"
                "next start on. Does not load the plug-in.\n");
            return kExitOk;
        } else {
            return UsageError("dead-letters takes only --requeue");
        }
    }
    const DeadLetterFacts facts = ReadDeadLetters();
    if (requeue) return Requeue(facts, json);
    Print(facts, json);
    return kExitOk;
}

}  // namespace obrix_host
