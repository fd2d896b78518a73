/* Keeps Wine's desktop process alive for a whole test run. Wine closes the desktop about a second
 * after its last program leaves; the next shell launch from a test then starts a new one that
 * inherits the test's output pipe, and CTest waits on that pipe until the desktop idles out
 * (about 20 s a test). Connecting to the desktop and never leaving keeps the first one up;
 * wineserver -k ends this program with the rest. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    GetDesktopWindow();
    HANDLE never = CreateEventW(NULL, TRUE, FALSE, NULL);
    WaitForSingleObject(never, INFINITE);
    return 0;
}
