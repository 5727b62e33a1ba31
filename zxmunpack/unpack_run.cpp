#include "zxmunpack/unpack_run.h"

#include "common/exceptions.h"
#include "common/file_stream.h"
#include "common/packed_document.h"
#include "common/progress.h"
#include "zxmunpack/decompression_stream.h"

namespace zx {

const ProgramExtensions kUnpackExtensions = {ZX_T(".zxm"), ZX_T(".xml"), ZX_T(" file.zxm")};

using TStreamProgress = TStreamProgressOf<TZDecompressionStream>;

// The objects are released in reverse order of creation on every path: plain document,
// decompressing stream, packed document. The plain document is created only after the first
// pass has decoded the whole stream, and stays only once it is written and closed.
void UnpackRun(const String& packed) {
  TFileStream in_stream(packed, FileMode::kOpenRead);
  // The header is passed over, never read: any four bytes are accepted. An input that cannot
  // seek (a FIFO) cannot pass over it.
  if (in_stream.Seek(kZStreamOffset, TSeekOrigin::soBeginning) < 0) {
    throw EReadError(ZX_T("Stream read error"));
  }
  TZDecompressionStream z_stream(in_stream);
  TotalSize = z_stream.Size();
  z_stream.SetOnProgress({&TStreamProgress::Progress});
  TFileStream out_stream(OutputName(packed, kUnpackExtensions.output), FileMode::kCreate,
                         &in_stream);
  // Count 0: the copy measures the stream again itself and then copies all of it.
  out_stream.CopyFrom(z_stream, 0);
  // The copy stops at the length its own measuring found; a packed document rewritten since,
  // by a program that takes no lock, would pass for whole without this.
  z_stream.ConfirmEnd();
  FinalReport();
  out_stream.Close();
  out_stream.Keep();
}

}  // namespace zx
