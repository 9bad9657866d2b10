// Tag names interned to small integers. Every name the tree builder treats specially has a
// fixed id (Tag::kDiv, ...); other names get ids from a per-parse table, so comparing two
// tags is comparing two integers.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/keyed_hash.h"

namespace vexlor::html {

#define VEXLOR_HTML_TAGS(X)                                                                     \
  X(A, "a") X(Address, "address") X(Applet, "applet") X(Area, "area") X(Article, "article")      \
  X(Aside, "aside") X(B, "b") X(Base, "base") X(Basefont, "basefont") X(Bgsound, "bgsound")      \
  X(Big, "big") X(Blockquote, "blockquote") X(Body, "body") X(Br, "br") X(Button, "button")      \
  X(Caption, "caption") X(Center, "center") X(Code, "code") X(Col, "col")                        \
  X(Colgroup, "colgroup") X(Dd, "dd") X(Details, "details") X(Dialog, "dialog") X(Dir, "dir")    \
  X(Div, "div") X(Dl, "dl") X(Dt, "dt") X(Em, "em") X(Embed, "embed") X(Fieldset, "fieldset")    \
  X(Figcaption, "figcaption") X(Figure, "figure") X(Font, "font") X(Footer, "footer")            \
  X(Form, "form") X(Frame, "frame") X(Frameset, "frameset") X(H1, "h1") X(H2, "h2")              \
  X(H3, "h3") X(H4, "h4") X(H5, "h5") X(H6, "h6") X(Head, "head") X(Header, "header")            \
  X(Hgroup, "hgroup") X(Hr, "hr") X(Html, "html") X(I, "i") X(Iframe, "iframe")                  \
  X(Image, "image") X(Img, "img") X(Input, "input") X(Keygen, "keygen") X(Li, "li")              \
  X(Link, "link") X(Listing, "listing") X(Main, "main") X(Marquee, "marquee") X(Menu, "menu")    \
  X(Meta, "meta") X(Nav, "nav") X(Nobr, "nobr") X(Noembed, "noembed") X(Noframes, "noframes")    \
  X(Noscript, "noscript") X(Object, "object") X(Ol, "ol") X(Optgroup, "optgroup")                \
  X(Option, "option") X(P, "p") X(Param, "param") X(Plaintext, "plaintext") X(Pre, "pre")        \
  X(Rb, "rb") X(Rp, "rp") X(Rt, "rt") X(Rtc, "rtc") X(Ruby, "ruby") X(S, "s")                    \
  X(Script, "script") X(Search, "search") X(Section, "section") X(Select, "select")              \
  X(Selectedcontent, "selectedcontent")                                                          \
  X(Small, "small") X(Source, "source") X(Span, "span") X(Strike, "strike")                      \
  X(Strong, "strong") X(Style, "style") X(Sub, "sub") X(Summary, "summary") X(Sup, "sup")        \
  X(Table, "table") X(Tbody, "tbody") X(Td, "td") X(Template, "template")                        \
  X(Textarea, "textarea") X(Tfoot, "tfoot") X(Th, "th") X(Thead, "thead") X(Title, "title")      \
  X(Tr, "tr") X(Track, "track") X(Tt, "tt") X(U, "u") X(Ul, "ul") X(Var, "var") X(Wbr, "wbr")    \
  X(Xmp, "xmp") X(Math, "math") X(Svg, "svg") X(Mi, "mi") X(Mo, "mo") X(Mn, "mn") X(Ms, "ms")    \
  X(Mtext, "mtext") X(AnnotationXml, "annotation-xml") X(Mglyph, "mglyph")                       \
  X(Malignmark, "malignmark") X(ForeignObject, "foreignobject") X(Desc, "desc")                  \
  X(Altglyph, "altglyph") X(Altglyphdef, "altglyphdef") X(Altglyphitem, "altglyphitem")          \
  X(Animatecolor, "animatecolor") X(Animatemotion, "animatemotion")                              \
  X(Animatetransform, "animatetransform") X(Clippath, "clippath") X(Feblend, "feblend")          \
  X(Fecolormatrix, "fecolormatrix") X(Fecomponenttransfer, "fecomponenttransfer")                \
  X(Fecomposite, "fecomposite") X(Feconvolvematrix, "feconvolvematrix")                          \
  X(Fediffuselighting, "fediffuselighting") X(Fedisplacementmap, "fedisplacementmap")            \
  X(Fedistantlight, "fedistantlight") X(Fedropshadow, "fedropshadow") X(Feflood, "feflood")      \
  X(Fefunca, "fefunca") X(Fefuncb, "fefuncb") X(Fefuncg, "fefuncg") X(Fefuncr, "fefuncr")        \
  X(Fegaussianblur, "fegaussianblur") X(Feimage, "feimage") X(Femerge, "femerge")                \
  X(Femergenode, "femergenode") X(Femorphology, "femorphology") X(Feoffset, "feoffset")          \
  X(Fepointlight, "fepointlight") X(Fespecularlighting, "fespecularlighting")                    \
  X(Fespotlight, "fespotlight") X(Fetile, "fetile") X(Feturbulence, "feturbulence")              \
  X(Glyphref, "glyphref") X(Lineargradient, "lineargradient")                                    \
  X(Radialgradient, "radialgradient") X(Textpath, "textpath")

// Fixed ids start at 1; 0 is "no tag". Ids from kFirstDynamic on name tags that only one
// parse has seen.
namespace Tag {
enum : uint32_t {
  kNone = 0,
#define VEXLOR_TAG_ENUM(id, text) k##id,
  VEXLOR_HTML_TAGS(VEXLOR_TAG_ENUM)
#undef VEXLOR_TAG_ENUM
      kFirstDynamic
};
}  // namespace Tag

// The camel-case name an SVG element of this tag carries ("foreignObject"), or empty when the
// SVG name equals the lower-case one.
std::string_view svgAdjustedTagName(uint32_t tag);

// Names hashed under the process's secret key, so a page cannot pick names that share a bucket.
struct KeyedNameHash {
  HashKey key = processHashKey();
  size_t operator()(std::string_view name) const { return sipHash24(key, name); }
};

// Name-to-id table of one parse: the fixed names plus every other name met so far. Names are
// taken as given (the tokenizer lower-cases them first).
class TagTable {
 public:
  // Ids stay below this (a node keeps its tag in 25 of its bits); a page with more distinct names
  // raises std::bad_alloc, as if memory ran out (their table would need gigabytes first).
  static constexpr uint32_t kIdLimit = 1u << 25;

  uint32_t intern(std::string_view name);
  // The name of any id this table handed out.
  std::string_view name(uint32_t tag) const;

 private:
  // Names the packed index of short fixed names does not hold.
  [[gnu::noinline]] uint32_t internOther(std::string_view name);
  // Views into dynamicNames_, whose elements never move.
  std::unordered_map<std::string_view, uint32_t, KeyedNameHash> dynamicIds_;
  std::deque<std::string> dynamicNames_;
};

}  // namespace vexlor::html
