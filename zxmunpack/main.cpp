/*
 * Hands the command line, unpacking extensions and UnpackRun to RunProgram, returning its exit
 * status.
 */
#include "common/run.h"
#include "zxmunpack/unpack_run.h"

int main(int argc, char** argv) {
  return zx::RunProgram(argc, argv, zx::kUnpackExtensions, zx::UnpackRun);
}
