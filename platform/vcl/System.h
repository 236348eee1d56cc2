// The run-time library's globals the modules use: the random generator and the command line.
#ifndef PLATFORM_VCL_SYSTEM_H
#define PLATFORM_VCL_SYSTEM_H

#include <cstdint>
#include <functional>
#include <string>

// Uniform generator with a visible seed (tests set RandSeed to replay a sequence).
extern uint32_t RandSeed;
void Randomize();       // seeds from the clock
int Random(int range);  // 0 <= r < range; 0 for range <= 0
double RandomFloat();   // 0 <= r < 1

// Command line as the program received it (set by TApplication from main's arguments).
int ParamCount();
std::string ParamStr(int index);  // 0 is the executable's full path; "" beyond ParamCount
void SetCommandLine(int argc, char** argv);

// The program's exit status: main returns it; a quit message (PostQuitMessage) sets it to its code.
extern int ExitCode;

// What must still be done when the program ends abruptly (its display lost, a fatal error), where
// no destructor runs: telling others that it goes. Run once, in the order added, on the thread
// that ends the program, just before it ends; the normal end runs none of them.
void AddExitProc(std::function<void()> proc);
void RunExitProcs();

#endif
