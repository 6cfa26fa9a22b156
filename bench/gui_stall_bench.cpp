// What a GUI that stops reading its pipe costs the daemon's threads: the time
// the sender spends on 100 acknowledgements (as a rebuild or the dispatcher
// sends them) with a reading GUI and with one whose pipe is open but never read,
// against writing each record itself (as every sender did before the outgoing
// queue) into the stalled pipe, measured in the same run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "guilink/gui_pipe.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

std::string MakeFifo(const std::string& dir, const char* name) {
    std::string path = dir + "/" + name;
    mkfifo(path.c_str(), 0600);
    return path;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/guistall-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    _S_IPC_MSG record = ZeroedIpcMsg();
    const int acks = 100;

    // A GUI that reads everything.
    const std::string reading = MakeFifo(dir, "reading");
    const int reader = open(reading.c_str(), O_RDONLY | O_NONBLOCK);
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        _S_IPC_MSG msg;
        while (!stop) {
            while (read(reader, &msg, sizeof msg) > 0) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    SetGuiPipePath(reading);
    auto start = Clock::now();
    for (int i = 0; i < acks; ++i) {
        SendStatusToGUI(record, true, MSG_IP_RULE_APPLIED);
    }
    const double readingMs = Milliseconds(Clock::now() - start);
    WaitForGuiQueue();
    stop = true;
    drain.join();

    // A GUI whose pipe is open but never read.
    const std::string stalled = MakeFifo(dir, "stalled");
    const int stalledReader = open(stalled.c_str(), O_RDONLY | O_NONBLOCK);
    SetGuiPipePath(stalled);
    start = Clock::now();
    for (int i = 0; i < acks; ++i) {
        SendStatusToGUI(record, true, MSG_IP_RULE_APPLIED);
    }
    const double stalledMs = Milliseconds(Clock::now() - start);
    WaitForGuiQueue();

    // Each sender writing itself, as before: 40 records into a fresh stalled
    // pipe (100 would take minutes).
    const std::string direct = MakeFifo(dir, "direct");
    const int directReader = open(direct.c_str(), O_RDONLY | O_NONBLOCK);
    const int directCount = 40;
    start = Clock::now();
    for (int i = 0; i < directCount; ++i) {
        WriteRecordToPipe(direct.c_str(), record);
    }
    const double directMs = Milliseconds(Clock::now() - start);

    printf("sender's time for acknowledgements      records   total (ms)   per record (ms)\n");
    printf("queued, GUI reading                      %-9d %-12.2f %.4f\n", acks, readingMs,
           readingMs / acks);
    printf("queued, GUI open but not reading         %-9d %-12.2f %.4f\n", acks, stalledMs,
           stalledMs / acks);
    printf("written by the sender, not reading       %-9d %-12.2f %.4f\n", directCount, directMs,
           directMs / directCount);
    printf("ratio per record (written / queued, not reading): %.0fx\n",
           (directMs / directCount) / (stalledMs / acks));
    close(reader);
    close(stalledReader);
    close(directReader);
    SetGuiPipePath("");
    for (const std::string& fifo : {reading, stalled, direct}) {
        unlink(fifo.c_str());
    }
    rmdir(dir.c_str());
    return 0;
}
