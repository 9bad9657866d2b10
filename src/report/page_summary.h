// What both reports read of a page, made by one walk over its parsed tree: the title, the base
// address, the SRC values of the five collections in document order, and the style sheets,
// links and forms with the attribute values they carry. Every text is UTF-8 as the page holds
// it (character references decoded); the views point into the tree the summary keeps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

// One address a page loads without a script: an element's attribute, or one candidate of its
// srcset. `element` and `attribute` are names the summary gives (static text): the element's
// local name ("img", "source", "link", "image" and "use" for SVG's) and the attribute's name
// as written ("src", "srcset", "href", "xlink:href", "poster", "data").
struct PageResource {
  std::string_view element;
  std::string_view attribute;
  // A link element's rel (the tokens that made it a resource among them); none for others.
  AttributeValue rel;
  // The attribute's value, or the candidate's URL (descriptors dropped); may be empty.
  std::string_view value;
  // The SRC value of an img, script or embed element repeats the item it has in its
  // collection: the collection, and the index of the item there. kNoSource for others.
  SrcCollection collection = SrcCollection::kImages;
  uint32_t source = kNoSource;
  static constexpr uint32_t kNoSource = UINT32_MAX;
};

// The resources of a page, which reach hundreds of thousands on large pages, in document order.
// Resources that repeat SRC items one after another (the img src of a page of images) are kept
// as one run, whatever their number; every other one is an entry of its own. The entries are
// kept in an array that grows by remapping, with the copies a summary makes.
class PageResources {
 public:
  PageResources() = default;
  PageResources(PageResources&&) noexcept = default;
  PageResources& operator=(PageResources&&) noexcept = default;
  PageResources(const PageResources& other) : size_(other.size_) {
    runs_.append(other.runs_.begin(), other.runs_.size());
  }
  PageResources& operator=(const PageResources& other) {
    if (this != &other) {
      runs_.clear();
      runs_.append(other.runs_.begin(), other.runs_.size());
      size_ = other.size_;
    }
    return *this;
  }

  void push_back(const PageResource& resource);
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Calls `f(first, count)` for each run in order: `first`, then, when count is more than 1,
  // the resources that repeat the SRC items after first's, each like it.
  template <typename F>
  void forEachRun(F&& f) const {
    for (const Run& run : runs_) f(run.first, run.count);
  }

 private:
  struct Run {
    PageResource first;
    uint32_t count;
  };
  PodVector<Run> runs_;
  size_t size_ = 0;
};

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
  // What the page loads without a script, in document order (an element's attributes in the
  // order listed here): img src, then each candidate of its srcset; source src and srcset,
  // for a source whose parent is a picture, video or audio element; script src; link href,
  // when its rel holds stylesheet, icon, preload, modulepreload or manifest; iframe and frame
  // src; video src and poster; audio src; track src; embed src; object data; input src when
  // its type is image; SVG image and use: href, or else xlink:href (SVG 2 takes href when
  // both are there). HTML elements count only in the HTML namespace, image and use only in
  // the SVG one. An attribute is listed when the element has it, empty or not.
  PageResources resources;
  // The parsed page the views point into; none for an empty summary.
  std::shared_ptr<const html::Tree> tree;

  const std::vector<AttributeValue>& sources(SrcCollection collection) const;
};

// Parses the page (valid UTF-8, taken over without a copy) as a browser with scripting
// disabled would and walks its tree once. A page whose tree does not fit in memory raises
// EOutOfMemory and keeps nothing. Without `withResources` (the text report, which prints
// none) the list of resources stays empty and costs nothing. `mayHoldCr` false says the page
// holds no CR, which spares the parser its search (see html::parseDocument).
PageSummary summarizePage(ByteBuffer&& page, bool withResources = true, bool mayHoldCr = true);

}  // namespace vexlor
