#pragma once

#include <memory>

#include "pkg/BasePkgStream.h"
#include "pkg/zip/ZipPkgStreamBuf.h"

namespace pkg::zip {

class ZipPkgFile;

// The stream of one ZIP package file. Closing an output stream finishes
// the entry's data; a stream that goes away unclosed is closed then (and a
// failure at that point is lost, so close output streams explicitly).
class ZipPkgStream final : public BasePkgStream {
public:
    static SPRefType<ZipPkgStream> create(SPRefType<ZipPkgFile> file, std::unique_ptr<ZipPkgStreamData> data);

    void close() override;
    bool isOpen() const override { return m_open; }
    bool isOutput() const { return m_output; }
    ZipPkgStreamBuf& buffer() { return m_buffer; }

private:
    ZipPkgStream(SPRefType<ZipPkgFile> file, std::unique_ptr<ZipPkgStreamData> data);
    ~ZipPkgStream() override;

    ZipPkgStreamBuf m_buffer;
    SPRefType<ZipPkgFile> m_file;
    bool m_output;
    bool m_open = true;
};

} // namespace pkg::zip
