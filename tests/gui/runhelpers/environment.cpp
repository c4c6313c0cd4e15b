// Prints the uploader's watch bound as its environment holds it, or "unset".
#include "helper.h"

int main() {
    helper::boundLife();
    const char* bound = std::getenv("KV_WEBUI_TOOL_WATCH_SECONDS");
    helper::out((std::string("[") + (bound ? bound : "unset") + "]\n").c_str());
    return 0;
}
