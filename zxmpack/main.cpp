/*
 * Hands the command line, packing extensions and PackRun to RunProgram, returning its exit status.
 */
#include "common/run.h"
#include "zxmpack/pack_run.h"

int main(int argc, char** argv) {
  return zx::RunProgram(argc, argv, zx::kPackExtensions, zx::PackRun);
}
