#include "tests/harness/wlroots.hpp"

#include <filesystem>

namespace harness {

std::vector<std::string> headlessEnv(const std::string& runtime) {
    return {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + runtime, "PATH=/usr/bin:/bin",
            "WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"};
}

std::string waylandSocketIn(const std::string& runtime) {
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(runtime, ec)) {
        std::string name = e.path().filename();
        if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos) return name;
    }
    return "";
}

}  // namespace harness
