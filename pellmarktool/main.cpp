// PellmarkTool: applies this computer's record of a settings document.
#include <signal.h>

#include <cstdio>
#include <vector>

#include "pellmarktool/PellmarkTool.h"
#include "platform/cli.h"

namespace {

// The process ends right after the run, which hands the memory of a large
// document back at once, far quicker than freeing its values one by one: so
// the document is kept until then.
class ProcessSystem final : public kit::pellmarktool::System {
  public:
    void handOver(kit::plist::Value document) override {
        // Deliberately never freed; a pointer keeps it reachable.
        static auto* const kept = new std::vector<kit::plist::Value>;
        kept->push_back(std::move(document));
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    if (const auto status =
            kit::answerStandardOption(argc, argv, "PellmarkTool", kit::pellmarktool::usage))
        return *status;
    // A reader that goes away (PellmarkTool -V | head) must not end the run
    // before its files are written: failed output is ignored instead.
    signal(SIGPIPE, SIG_IGN);
    ProcessSystem system;
    const int status = kit::pellmarktool::run(argc, argv, system, {}, stdout, stderr);
    std::fflush(stdout);
    return status;
}
