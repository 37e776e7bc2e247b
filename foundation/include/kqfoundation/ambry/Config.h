#pragma once
// The names of the XML configuration format:
//
//   <!DOCTYPE kqconfig PUBLIC "-//Talvo Systems Eng. GmbH//DTD Ambry Config V 1.0//EN" "…">
//   <kqconfig version="1.0">
//     <kqmap>
//       <kqentry key="name"><kqstring>text</kqstring></kqentry>
//       <kqentry key="count"><kqint>5</kqint></kqentry>
//       <kqentry key="items"><kqlist><kqtrue/><kqnull/><kqfloat>0.5</kqfloat></kqlist></kqentry>
//     </kqmap>
//   </kqconfig>

namespace kqfoundation::ambry {

class Config {
public:
    static constexpr const char* kDtdPublicId = "-//Talvo Systems Eng. GmbH//DTD Ambry Config V 1.0//EN";
    static constexpr const char* kDtdSystemId = "http://dtd.talvo.com/ambry/kqconfig-1.0.dtd";
    static constexpr const char* kDtdVersion = "1.0";
    static constexpr const char* kTagRoot = "kqconfig";
    static constexpr const char* kAttrRootVersion = "version";
    static constexpr const char* kTagList = "kqlist";
    static constexpr const char* kTagMap = "kqmap";
    static constexpr const char* kTagMapEntry = "kqentry";
    static constexpr const char* kAttrMapEntryKey = "key";
    static constexpr const char* kTagData = "kqdata";
    static constexpr const char* kTagFloat = "kqfloat";
    static constexpr const char* kTagInt = "kqint";
    static constexpr const char* kTagString = "kqstring";
    static constexpr const char* kTagNull = "kqnull";
    static constexpr const char* kTagTrue = "kqtrue";
    static constexpr const char* kTagFalse = "kqfalse";
};

}
