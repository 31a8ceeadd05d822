/*
 * readAll and outputOf return a file or a shell command's stdout as a string; ScratchDir owns a
 * temporary directory for its lifetime.
 */
#include "tests/harness/files.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace harness {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string outputOf(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

ScratchDir::ScratchDir(const std::string& tag) {
    std::string tmpl = "/tmp/companion-" + tag + "-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, hence the mutable buffer; path is set only
    // once it succeeds.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
}

}  // namespace harness
