// SPDX-License-Identifier: BSD-2-Clause
// hevc-state-counts timed against ffmpeg's H.265 decoder on the same
// streams: whole processes, wall and CPU time.  Makes three 1080p 8-bit
// 4:2:0 streams with x265 from synthetic frames, at a low, a middle and a
// very high bit rate (the last intra-only at a low QP), then runs
//
//     hevc-state-counts -q STREAM >/dev/null
//     ffmpeg -nostdin -v error -threads 1 -i STREAM -f null -
//
// alternately, the same number of times each, and prints per stream its
// size and bit rate, the median times, the medians of the per-repetition
// ratios hevc-state-counts / ffmpeg (of wall and of CPU times), and the
// bins per second that hevc-state-counts counts (context, bypass and
// terminate bins from its summary, over its median wall time).  It
// measures and prints; it asserts no timing.
//
// Usage: hevc-state-counts-bench [--frames=N] [--repetitions=N] [--quick]
// --quick: 3 frames and 1 repetition, a smoke run.
// The streams go to a folder under $TMPDIR (or /tmp), removed afterwards.
// Exit status: 0 when it ran, 1 if x265, ffmpeg or hevc-state-counts is
// missing or a run failed, 64 on a usage error.
#include "synthetic_video.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#ifndef HEVC_STATE_COUNTS_PATH
#error "HEVC_STATE_COUNTS_PATH must name the hevc-state-counts program"
#endif

namespace {

const char* const program_path = HEVC_STATE_COUNTS_PATH;
const int width = 1920, height = 1080, fps = 25;  // fps as synthetic::input_options gives it

// ---- Temporary files, removed at the end and on SIGINT, SIGTERM or SIGHUP.
// The signal handler reads only these fixed arrays.

const int max_files = 16;
char file_paths[max_files][1024];
volatile sig_atomic_t file_count = 0;
char folder_path[1024];
volatile sig_atomic_t have_folder = 0;
volatile sig_atomic_t child_pid = 0;  // the timed child running, if any

void remove_files()
{
    for (int i = 0; i < file_count; ++i) unlink(file_paths[i]);
    if (have_folder) rmdir(folder_path);
}

// remove_files, then forgets the files, outside the signal handler.
void clean_up()
{
    remove_files();
    file_count = 0;
    have_folder = 0;
}

extern "C" void on_signal(int sig)
{
    if (child_pid > 0) kill(static_cast<pid_t>(child_pid), SIGTERM);
    remove_files();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Records `name` in the folder as a file to remove; returns its path.
std::string add_file(const std::string& name)
{
    const std::string path = std::string(folder_path) + "/" + name;
    if (file_count >= max_files || path.size() >= sizeof file_paths[0]) {
        std::fprintf(stderr, "hevc-state-counts-bench: temporary path too long: %s\n", path.c_str());
        clean_up();
        std::exit(1);
    }
    std::memcpy(file_paths[file_count], path.c_str(), path.size() + 1);
    file_count = file_count + 1;
    return path;
}

bool make_folder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/hevc-state-counts-bench.XXXXXX";
    if (templ.size() >= sizeof folder_path - 64) return false;
    std::memcpy(folder_path, templ.c_str(), templ.size() + 1);
    if (mkdtemp(folder_path) == nullptr) return false;
    have_folder = 1;
    return true;
}

// ---- Running and timing a program.

struct Timed {
    int status = -1;       // exit status, or -1 if it did not run or exit
    double wall_ms = 0;    // from before the spawn to after the wait
    double cpu_ms = 0;     // user + system, of the child
};

double now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double rusage_ms(const rusage& r)
{
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

// Runs `argv` (argv[0] found through PATH unless it holds a slash), with
// standard input from /dev/null, standard output to /dev/null and standard
// error to `err_path`.  The CPU time is the change in the children's
// usage across the wait, which counts this child alone since the program
// waits for each child before starting the next.
Timed run_timed(const std::vector<std::string>& argv, const std::string& err_path)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Timed t;
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    const double start = now_ms();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) return t;
    child_pid = static_cast<sig_atomic_t>(pid);
    int ws = 0;
    pid_t waited;
    do waited = waitpid(pid, &ws, 0);
    while (waited == -1 && errno == EINTR);
    const double end = now_ms();
    child_pid = 0;
    getrusage(RUSAGE_CHILDREN, &after);
    if (waited != pid || !WIFEXITED(ws)) return t;
    t.status = WEXITSTATUS(ws);
    t.wall_ms = end - start;
    t.cpu_ms = rusage_ms(after) - rusage_ms(before);
    return t;
}

std::string read_file(const std::string& path)
{
    std::string s;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return s;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

// The last `count` lines of `text`, indented, for an error report.
std::string tail(const std::string& text, std::size_t count)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    std::string out;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        out += "    " + lines[i] + "\n";
    return out.empty() ? "    (no message)\n" : out;
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- The hevc-state-counts summary (key value lines on stderr).

struct Summary {
    unsigned long long pictures = 0, context_bins = 0, bypass_bins = 0, terminate_bins = 0;
    int found = 0;  // how many of the four keys were read
};

Summary parse_summary(const std::string& text)
{
    Summary s;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string key = line.substr(0, space);
        char* end = nullptr;
        const unsigned long long value = std::strtoull(line.c_str() + space + 1, &end, 10);
        if (end == line.c_str() + space + 1) continue;
        unsigned long long* slot = key == "pictures" ? &s.pictures
                                   : key == "context_bins" ? &s.context_bins
                                   : key == "bypass_bins" ? &s.bypass_bins
                                   : key == "terminate_bins" ? &s.terminate_bins
                                   : nullptr;
        if (slot != nullptr) {
            *slot = value;
            ++s.found;
        }
    }
    return s;
}

// ---- The streams.

struct Stream {
    Stream(const char* name_, std::vector<std::string> x265_options_)
        : name(name_), x265_options(std::move(x265_options_)) {}
    const char* name;
    std::vector<std::string> x265_options;
    std::string path;
    long long bytes = 0;
    Summary summary;
    std::vector<double> ffmpeg_ms, ffmpeg_cpu_ms, program_ms, program_cpu_ms, ratios, cpu_ratios;
};

std::string join(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& a : v) s += (s.empty() ? "" : " ") + a;
    return s;
}

bool parse_count(const char* text, int low, int high, int* out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

void usage(std::FILE* f)
{
    std::fprintf(f,
                 "usage: hevc-state-counts-bench [--frames=N] [--repetitions=N] [--quick]\n"
                 "  --frames=N       frames per stream, 1 to 500 (default 30)\n"
                 "  --repetitions=N  timed runs of each program per stream, 1 to 100 (default 5)\n"
                 "  --quick          3 frames and 1 repetition, unless given otherwise\n");
}

int fail(const std::string& message)
{
    if (!message.empty()) std::fprintf(stderr, "hevc-state-counts-bench: %s\n", message.c_str());
    clean_up();
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    int frames = -1, repetitions = -1;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            quick = true;
        } else if (a.compare(0, 9, "--frames=") == 0) {
            if (!parse_count(argv[i] + 9, 1, 500, &frames)) {
                std::fprintf(stderr, "hevc-state-counts-bench: --frames wants 1 to 500\n");
                return 64;
            }
        } else if (a.compare(0, 14, "--repetitions=") == 0) {
            if (!parse_count(argv[i] + 14, 1, 100, &repetitions)) {
                std::fprintf(stderr, "hevc-state-counts-bench: --repetitions wants 1 to 100\n");
                return 64;
            }
        } else if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "hevc-state-counts-bench: unknown option %s\n", argv[i]);
            usage(stderr);
            return 64;
        }
    }
    if (frames < 0) frames = quick ? 3 : 30;
    if (repetitions < 0) repetitions = quick ? 1 : 5;

    // The tools.
    bool missing = false;
    for (const char* tool : {"x265", "ffmpeg"}) {
        if (!synthetic::have_program(tool)) {
            std::fprintf(stderr, "hevc-state-counts-bench: %s not found in PATH (Debian: install the package %s)\n",
                         tool, tool);
            missing = true;
        }
    }
    if (access(program_path, X_OK) != 0) {
        std::fprintf(stderr, "hevc-state-counts-bench: %s: %s (build the target hevc-state-counts)\n",
                     program_path, std::strerror(errno));
        missing = true;
    }
    if (missing) return 1;

    if (!make_folder()) {
        std::fprintf(stderr, "hevc-state-counts-bench: cannot make a temporary folder: %s\n", std::strerror(errno));
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);

    std::vector<Stream> streams{{"low", {"--preset", "medium", "--crf", "32"}},
                                {"middle", {"--preset", "medium", "--crf", "22"}},
                                {"high", {"--preset", "fast", "--keyint", "1", "--qp", "4"}}};

    std::printf("hevc-state-counts-bench: %dx%d 8-bit 4:2:0, %d frames at %d fps, %d repetition%s\n", width, height,
                frames, fps, repetitions, repetitions == 1 ? "" : "s");
    std::printf("program: %s\n", program_path);
    std::printf("timed:   %s -q STREAM >/dev/null\n", program_path);
    std::printf("against: ffmpeg -nostdin -v error -threads 1 -i STREAM -f null -\n");
    std::fflush(stdout);

    // The streams, from one set of frames.
    synthetic::Shape shape;
    shape.width = width;
    shape.height = height;
    shape.frames = frames;
    const std::string yuv = add_file("frames.yuv");
    const std::string log = add_file("log.txt");
    double start = now_ms();
    if (!synthetic::write_yuv(yuv, shape)) return fail("cannot write " + yuv);
    std::fprintf(stderr, "frames written in %.1f s\n", (now_ms() - start) / 1e3);
    for (auto& s : streams) {
        s.path = add_file(std::string(s.name) + ".hevc");
        start = now_ms();
        const int status = synthetic::encode(yuv, shape, s.x265_options, s.path, log);
        if (status != 0)
            return fail("x265 " + join(s.x265_options) + " failed (status " + std::to_string(status) + "):\n" +
                        tail(read_file(log), 10));
        struct stat st {};
        if (stat(s.path.c_str(), &st) != 0 || st.st_size == 0) return fail("x265 made no stream " + s.path);
        s.bytes = static_cast<long long>(st.st_size);
        std::fprintf(stderr, "%-6s x265 %s: %lld bytes in %.1f s\n", s.name, join(s.x265_options).c_str(), s.bytes,
                     (now_ms() - start) / 1e3);
    }
    unlink(yuv.c_str());  // 3 MB a frame, not needed any more

    // Each program's run on a stream, with its status checked.
    const std::string err = add_file("stderr.txt");
    auto ffmpeg_argv = [](const Stream& s) {
        return std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-threads", "1",
                                        "-i", s.path, "-f", "null", "-"};
    };
    bool mid_line = false;  // a line of progress dots is open on stderr
    auto run_checked = [&](const std::vector<std::string>& argv, const Stream& s, Timed* t) {
        *t = run_timed(argv, err);
        if (t->status == 0) return true;
        const std::string how =
            t->status < 0 ? "did not run or exit" : "exit status " + std::to_string(t->status);
        std::fprintf(stderr, "%shevc-state-counts-bench: %s on the %s stream: %s:\n%s", mid_line ? "\n" : "",
                     join(argv).c_str(), s.name, how.c_str(), tail(read_file(err), 10).c_str());
        return false;
    };

    // One untimed run of each program per stream: the counts, a check that
    // both take the stream, and a warm-up.
    for (auto& s : streams) {
        Timed t;
        if (!run_checked({program_path, s.path}, s, &t)) return fail("");
        s.summary = parse_summary(read_file(err));
        if (s.summary.found < 4)
            return fail(std::string("no summary from hevc-state-counts on the ") + s.name + " stream:\n" +
                        tail(read_file(err), 10));
        if (s.summary.pictures != static_cast<unsigned long long>(frames))
            std::fprintf(stderr, "note: %s stream: hevc-state-counts counts %llu pictures, x265 made %d\n", s.name,
                         s.summary.pictures, frames);
        if (!run_checked(ffmpeg_argv(s), s, &t)) return fail("");
    }

    // The timed runs, alternating, each program first in every other
    // repetition.
    for (auto& s : streams) {
        std::fprintf(stderr, "%-6s timing", s.name);
        mid_line = true;
        for (int r = 0; r < repetitions; ++r) {
            Timed ff, hsc;
            for (int k = 0; k < 2; ++k) {
                const bool ok = (k == 0) == (r % 2 == 0) ? run_checked(ffmpeg_argv(s), s, &ff)
                                                         : run_checked({program_path, "-q", s.path}, s, &hsc);
                if (!ok) return fail("");
            }
            s.ffmpeg_ms.push_back(ff.wall_ms);
            s.ffmpeg_cpu_ms.push_back(ff.cpu_ms);
            s.program_ms.push_back(hsc.wall_ms);
            s.program_cpu_ms.push_back(hsc.cpu_ms);
            s.ratios.push_back(ff.wall_ms > 0 ? hsc.wall_ms / ff.wall_ms : 0);
            s.cpu_ratios.push_back(ff.cpu_ms > 0 ? hsc.cpu_ms / ff.cpu_ms : 0);
            std::fprintf(stderr, " .");
        }
        std::fprintf(stderr, "\n");
        mid_line = false;
    }
    clean_up();

    // The table: medians over the repetitions; cpu = user + system.
    std::printf("\n%-6s %6s %10s %8s %9s %9s %9s %9s %7s %7s %8s %8s\n", "stream", "frames", "bytes", "kbit/s",
                "ffmpeg", "(cpu)", "hsc", "(cpu)", "ratio", "(cpu)", "Mbins", "Mbins/s");
    std::printf("%-6s %6s %10s %8s %9s %9s %9s %9s %7s %7s %8s %8s\n", "", "", "", "", "ms", "ms", "ms", "ms",
                "hsc/ff", "hsc/ff", "", "");
    for (const auto& s : streams) {
        const double seconds = static_cast<double>(frames) / fps;
        const double kbits = static_cast<double>(s.bytes) * 8 / seconds / 1e3;
        const double bins = static_cast<double>(s.summary.context_bins + s.summary.bypass_bins +
                                                s.summary.terminate_bins);
        const double program_ms = median(s.program_ms);
        std::printf("%-6s %6d %10lld %8.0f %9.1f %9.1f %9.1f %9.1f %7.3f %7.3f %8.2f %8.1f\n", s.name, frames,
                    s.bytes, kbits, median(s.ffmpeg_ms), median(s.ffmpeg_cpu_ms), program_ms,
                    median(s.program_cpu_ms), median(s.ratios), median(s.cpu_ratios), bins / 1e6,
                    program_ms > 0 ? bins / 1e6 / (program_ms / 1e3) : 0.0);
    }
    std::printf("\nhsc = hevc-state-counts -q; times are medians, (cpu) = user + system; ratio = median of\n"
                "the per-repetition ratios, of wall times (target: at most 0.5, not checked) and of CPU\n"
                "times; Mbins = context + bypass + terminate bins; Mbins/s over hsc's median wall time.\n");
    std::printf("x265 options: ");
    for (std::size_t i = 0; i < streams.size(); ++i)
        std::printf("%s%s: %s", i ? "; " : "", streams[i].name, join(streams[i].x265_options).c_str());
    std::printf("\n");
    return 0;
}
