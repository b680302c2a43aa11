// Runs a fuzz target without libFuzzer: over the files named on the command
// line, or over `--runs N` seeded pseudo-random inputs (plain bytes and
// printable text mixed, so text grammars get past their first character).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<uint8_t> random_input(std::mt19937_64 &rng)
{
    static const char alphabet[] = "0123456789abcdefABCDEF hadb[];=xX\t\r\n\x1b?:,.-+~";
    std::uniform_int_distribution<size_t> length(0, 512);
    std::vector<uint8_t> input(length(rng));
    const bool text = rng() % 2 == 0;
    for (auto &byte : input)
        byte = text ? uint8_t(alphabet[rng() % (sizeof alphabet - 1)]) : uint8_t(rng());
    return input;
}

} // namespace

int main(int argc, char **argv)
{
    long runs = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::strtol(argv[++i], nullptr, 10);
        else
            files.emplace_back(argv[i]);
    }
    for (const auto &name : files) {
        std::ifstream in(name, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", name.c_str());
            return 1;
        }
        std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), {});
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::mt19937_64 rng(20261217);
    for (long i = 0; i < runs; ++i) {
        const auto input = random_input(rng);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("replayed %zu files and %ld generated inputs\n", files.size(), runs);
    return 0;
}
