#pragma once
// URI references (RFC 3986): a strict parser and a serialiser that writes
// the normalised form links are published in.
//
// The parser resolves nothing; it splits a reference into its components,
// checks them, and keeps views into the parsed text. Beside RFC 3986 it is
// strict where browsers and RFC 3986 disagree: any byte below 0x20 or 0x7F
// fails, a "%" must begin a valid escape, user information and host are
// limited to their RFC 3986 characters.

#include <string>
#include <string_view>

namespace inkfold::url {

struct Reference {
  std::string scheme;  // lower-case; empty when there is none

  // With a scheme, a rest that does not begin with "/" is opaque
  // ("mailto:", "data:"); it is kept as written and the authority and path
  // are then empty.
  bool has_opaque = false;
  std::string_view opaque;

  bool has_authority = false;  // "//" was present
  bool has_userinfo = false;
  std::string_view userinfo;  // as written, without "@"
  std::string_view host;      // as written, port included

  std::string_view path;  // as written

  bool has_query = false;
  std::string_view query;  // as written, without "?"

  std::string_view fragment;  // as written, without "#"; empty when absent
};

// Parses `text` as a URI reference. Returns false when it is not one; on
// success `out` views `text`, which must outlive it.
bool ParseReference(std::string_view text, Reference& out);

// Appends the normalised form of `ref`: scheme lower-cased, user
// information, host, path and fragment percent-encoded by their own sets,
// query and opaque part as written, an empty fragment left out.
void AppendNormalized(const Reference& ref, std::string& out);

// Whether `text` is "#" and a non-empty fragment of bytes that normalising
// keeps as they are: such a reference parses, and its normalised form is
// `text` itself. A cheap test that spares links to anchors the full parse.
bool IsPlainFragmentReference(std::string_view text);

// A quick parse of the references that are their own normalised form in the
// usual shapes: a lower-case scheme, "//", a host of unreserved bytes and a
// port; or a relative path; each with a plain path, any query and a plain
// fragment. Where it returns true, `out` is what ParseReference() makes of
// `text`, and AppendNormalized() gives `text` back. False says nothing:
// the reference may still parse.
bool ParsePlainReference(std::string_view text, Reference& out);

// The normalised form of `text`, or false when it does not parse.
bool NormalizeReference(std::string_view text, std::string& out);

}  // namespace inkfold::url
