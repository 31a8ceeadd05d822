// What a unit test borrows from the machine and gives back: a directory of
// its own, and environment variables cleared for it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace unit {

// A new directory /tmp/<prefix>-XXXXXX, removed with all in it when this
// goes. `path` is empty when none could be made.
struct ScratchDir {
    explicit ScratchDir(const std::string& prefix) {
        std::string name = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(name.data())) path = name;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::filesystem::path path;
};

// Unsets `names` now; when this goes, each is as it was before, whatever the
// test set meanwhile.
struct ClearedEnv {
    explicit ClearedEnv(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* old = std::getenv(name);
            saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            unsetenv(name);
        }
    }
    ~ClearedEnv() {
        for (auto& [name, old] : saved) {
            if (old)
                setenv(name.c_str(), old->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    ClearedEnv(const ClearedEnv&) = delete;
    ClearedEnv& operator=(const ClearedEnv&) = delete;

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

}  // namespace unit
