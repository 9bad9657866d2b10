// What both reports read of a page, made by one walk over its parsed tree: the title, the base
// address, the SRC values of the five collections in document order, and the style sheets,
// links and forms with the attribute values they carry. Every text is UTF-8 as the page holds
// it (character references decoded); the views point into the tree the summary keeps.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/pod_vector.h"
#include "html/tree.h"

namespace vexlor {

// The five collections whose SRC values the reports list, in report order.
enum class SrcCollection { kImages, kScripts, kEmbeds, kApplets, kPlugins };
inline constexpr size_t kSrcCollectionCount = 5;

struct SrcCollectionName {
  SrcCollection collection;
  std::string_view name;       // the JSON report's member
  std::u16string_view name16;  // the same, for the status line
  std::u16string_view label;   // the text report's "<image>"
};
inline constexpr std::array<SrcCollectionName, kSrcCollectionCount> kSrcCollections = {{
    {SrcCollection::kImages, "images", u"images", u"<image>"},
    {SrcCollection::kScripts, "scripts", u"scripts", u"<script>"},
    {SrcCollection::kEmbeds, "embeds", u"embeds", u"<embed>"},
    {SrcCollection::kApplets, "applets", u"applets", u"<applet>"},
    {SrcCollection::kPlugins, "plugins", u"plugins", u"<plugin>"},
}};

// One element's attribute value: none when the element does not have the attribute.
using AttributeValue = std::optional<std::string_view>;

struct PageSummary {
  // The text of the first title element: its text children joined; empty when there is none.
  std::string title;
  // The href of the first base element that has one.
  AttributeValue baseHref;
  // The SRC values of the img elements (an <image> start tag has become img), script
  // elements, embed elements, and applet and object elements. Plugins are the embeds.
  std::vector<AttributeValue> images;
  std::vector<AttributeValue> scripts;
  std::vector<AttributeValue> embeds;
  std::vector<AttributeValue> applets;
  // One entry per style sheet: HTML and SVG style elements (no href) and link elements whose
  // rel holds the token "stylesheet" (their href).
  std::vector<AttributeValue> styleSheetHrefs;
  // The href of every a and area element that has one.
  std::vector<std::string_view> linkHrefs;
  // The action of every form element.
  std::vector<AttributeValue> formActions;
  // The parsed page the views point into; none for an empty summary.
  std::shared_ptr<const html::Tree> tree;

  const std::vector<AttributeValue>& sources(SrcCollection collection) const;
};

// Parses the page (valid UTF-8, taken over without a copy) as a browser with scripting
// disabled would and walks its tree once. A page whose tree does not fit in memory raises
// EOutOfMemory and keeps nothing.
PageSummary summarizePage(ByteBuffer&& page);

}  // namespace vexlor
