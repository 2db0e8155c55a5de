#pragma once
// Compiling and linking one fragment program of the ARB shader objects, as both
// of the renderer's programs are made. Needs a current context with GLEW set up.

// Leaves the program's handle in `program` (0 if none was made) and returns
// whether it compiled and linked. A driver that reports success but would run the
// program on the CPU counts as failure, so the tiles take the CPU tone mapper,
// which is faster than that. The program's sampler `texUnit` reads texture unit 0.
bool createFragmentProgram(unsigned& program, const char* const* sources, int count);
// Whether the program would compile and link; leaves no GL object behind.
bool fragmentProgramCompiles(const char* const* sources, int count);
