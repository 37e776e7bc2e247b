#pragma once

#include "wexa/Parameter.h"

#include <optional>
#include <string>

namespace wexa {

// A plain name=value parameter; constructed from std::nullopt it is null.
class StringParameter : public Parameter {
public:
    explicit StringParameter(std::optional<std::string> value);

    bool isNull() const override;
    bool isMultipart() const override { return false; }
    std::string getStringValue() const override;

private:
    std::optional<std::string> m_value;
};

} // namespace wexa
