#pragma once

#include <memory>
#include <streambuf>
#include <vector>

#include "pkg/zip/ZipPkgStreamData.h"

namespace pkg::zip {

// The stream buffer over ZipPkgStreamData. Large reads and writes bypass
// the buffer and go straight to the data.
class ZipPkgStreamBuf final : public std::streambuf {
public:
    explicit ZipPkgStreamBuf(std::unique_ptr<ZipPkgStreamData> data);
    ~ZipPkgStreamBuf() override;

    ZipPkgStreamData* data() { return m_data.get(); }
    // Hands buffered output to the data.
    void flushOutput();
    std::unique_ptr<ZipPkgStreamData> takeData();

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char_type* target, std::streamsize count) override;
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char_type* source, std::streamsize count) override;
    int sync() override;

private:
    std::unique_ptr<ZipPkgStreamData> m_data;
    std::vector<char> m_buffer;
};

} // namespace pkg::zip
