// Process entry of the Varnu app. The app's window is served on loopback once its screens exist.
#include <cstdio>

int main() {
    std::puts("Varnu: the app has no screens to show yet.");
    return 0;
}
