// SPDX-License-Identifier: BSD-2-Clause
// Deterministic synthetic video for the tests and the benchmark, and the
// x265 encoder run on it: raw YUV frames of moving gradients, moving
// textured blocks and a little noise, so that an encoder uses intra and
// inter prediction, splits and residuals as it does on camera material.
#ifndef GEN_ENTROPY_TABLE_TESTING_SYNTHETIC_VIDEO_H
#define GEN_ENTROPY_TABLE_TESTING_SYNTHETIC_VIDEO_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace synthetic {

struct Shape {
    int width = 416, height = 240, frames = 4;
    int chroma = 420;  // 400, 420, 422 or 444
    int bit_depth = 8; // of the samples written: 8, or up to 16 in 16-bit words
    int noise = 6;     // amplitude of the texture noise, in 8-bit steps
};

// The x265 options that describe the raw input of `shape`.
inline std::vector<std::string> input_options(const Shape& shape)
{
    return {"--input-res", std::to_string(shape.width) + "x" + std::to_string(shape.height),
            "--input-csp", "i" + std::to_string(shape.chroma),
            "--input-depth", std::to_string(shape.bit_depth),
            "--fps", "25"};
}

// Writes the frames of `shape` to `path` as planar YUV (16-bit little-endian
// words above 8 bits).  Returns false if the file cannot be written.
inline bool write_yuv(const std::string& path, const Shape& shape, std::uint32_t seed = 1)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const int shift = shape.bit_depth - 8;
    const int max = (1 << shape.bit_depth) - 1;
    const bool words = shape.bit_depth > 8;
    const int cw = shape.chroma == 444 ? shape.width : (shape.width + 1) / 2;
    const int ch = shape.chroma == 420 ? (shape.height + 1) / 2 : shape.height;
    std::uint32_t state = seed * 2654435761u + 12345;
    auto noise = [&]() {  // a small linear congruential generator
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 16) % static_cast<unsigned>(2 * shape.noise + 1)) - shape.noise;
    };
    std::vector<std::uint8_t> row;
    bool ok = true;
    auto plane = [&](int w, int h, int scale_x, int scale_y, int t, int component) {
        for (int y = 0; y < h; ++y) {
            row.clear();
            for (int x = 0; x < w; ++x) {
                const int lx = x * scale_x, ly = y * scale_y;  // in luma samples
                // A diagonal gradient panning slowly.
                int v = ((lx + ly + 2 * t) * 3) % 200 + 28;
                // Three blocks moving at their own speeds, each textured.
                const int bx[3] = {(20 + 3 * t) % (shape.width + 64) - 32, (shape.width - 40 - 2 * t) % (shape.width + 48),
                                   (shape.width / 3 + t) % (shape.width + 16)};
                const int by[3] = {(30 + t) % (shape.height + 32) - 16, (shape.height / 2 + 2 * t) % (shape.height + 24),
                                   (10 + 5 * t) % (shape.height + 40) - 20};
                const int bs[3] = {48, 40, 24};
                for (int b = 0; b < 3; ++b) {
                    if (lx >= bx[b] && lx < bx[b] + bs[b] && ly >= by[b] && ly < by[b] + bs[b])
                        v = 60 + 50 * b + ((((lx - bx[b]) >> 2) ^ ((ly - by[b]) >> 2)) & 1) * 40 + component * 17;
                }
                if (component != 0) v = 128 + (v - 128) / 3;
                v += noise();
                v = v < 0 ? 0 : v > 255 ? 255 : v;
                int s = (v << shift) | (shift > 0 ? (state >> 8) & ((1 << shift) - 1) : 0);
                s = s > max ? max : s;
                row.push_back(static_cast<std::uint8_t>(s & 0xff));
                if (words) row.push_back(static_cast<std::uint8_t>(s >> 8));
            }
            ok = ok && std::fwrite(row.data(), 1, row.size(), f) == row.size();
        }
    };
    for (int t = 0; t < shape.frames; ++t) {
        plane(shape.width, shape.height, 1, 1, t, 0);
        if (shape.chroma != 400) {
            plane(cw, ch, shape.width / cw, shape.height / ch, t, 1);
            plane(cw, ch, shape.width / cw, shape.height / ch, t, 2);
        }
    }
    return std::fclose(f) == 0 && ok;
}

// Whether the program `name` is found through PATH.
inline bool have_program(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t colon = dirs.find(':', at);
        const std::string dir = dirs.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        if (access(((dir.empty() ? "." : dir) + "/" + name).c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    return false;
}

// Runs `argv` (found through PATH) with its output streams sent to
// `log_path`; returns its exit status, or -1 if it did not run or exit.
inline int run(const std::vector<std::string>& argv, const std::string& log_path = "/dev/null")
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", 0, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) return -1;
    int ws = 0;
    if (waitpid(pid, &ws, 0) != pid || !WIFEXITED(ws)) return -1;
    return WEXITSTATUS(ws);
}

// Encodes `yuv_path`, of `shape`, with x265 and `options` into the Annex B
// stream `out_path`; x265's messages go to `log_path`.  Returns x265's
// exit status (-1 if it did not run).
inline int encode(const std::string& yuv_path, const Shape& shape, const std::vector<std::string>& options,
                  const std::string& out_path, const std::string& log_path = "/dev/null")
{
    std::vector<std::string> argv{"x265", "--input", yuv_path};
    for (const auto& o : input_options(shape)) argv.push_back(o);
    argv.insert(argv.end(), {"--frames", std::to_string(shape.frames), "--frame-threads", "1", "--no-info",
                             "--log-level", "error"});
    for (const auto& o : options) argv.push_back(o);
    argv.insert(argv.end(), {"--output", out_path});
    return run(argv, log_path);
}

}  // namespace synthetic

#endif
