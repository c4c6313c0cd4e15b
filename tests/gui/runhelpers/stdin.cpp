// Reads standard input to its end and prints it with the line feeds spelled "\n".
#include "helper.h"

int main() {
    helper::boundLife();
    std::string text = "stdin [";
    int c = 0;
    while ((c = std::getchar()) != EOF) {
        text += c == '\n' ? std::string("\\n") : std::string(1, char(c));
    }
    helper::out((text + "]\n").c_str());
    return 0;
}
