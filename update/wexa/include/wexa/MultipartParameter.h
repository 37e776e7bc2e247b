#pragma once

#include "wexa/Parameter.h"

#include <string>

namespace wexa {

// A text value that is always sent as its own part of a multipart form.
class MultipartParameter : public Parameter {
public:
    MultipartParameter(std::string value, std::string contentType);

    bool isNull() const override { return false; }
    bool isMultipart() const override { return true; }
    std::string getStringValue() const override { return m_value; }
    std::string getContentType() const override { return m_contentType; }

private:
    std::string m_value;
    std::string m_contentType;
};

} // namespace wexa
