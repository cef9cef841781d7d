/*
 * Reads a multipart/form-data body into named parts: separatorOf turns the Content-Type into the
 * separator line, split_multipart_body cuts the body on it, and formPartOf keeps each piece whose
 * Content-Disposition is form-data with a name. Only names and file names are copied; each part's
 * body is a view into the body passed in, so the parts are usable only while that body lives.
 */
#include "web/http/multipart_form.h"

#include <restinio/helpers/http_field_parsers/content-disposition.hpp>
#include <restinio/helpers/http_field_parsers/content-type.hpp>
#include <restinio/helpers/multipart_body.hpp>

namespace velmora {
namespace {

namespace hfp = restinio::http_field_parsers;

std::optional<std::string> parameterOf(const hfp::parameter_with_mandatory_value_container_t& list,
                                       std::string_view name) {
  // Copies the first value under `name` into its own string, so the result outlives the parsed
  // parameter list.
  const auto value = hfp::find_first(list, name);
  if (!value) {
    return std::nullopt;
  }
  return std::string(value->data(), value->size());
}

// The separator line of a multipart/form-data body ("--" and the boundary), if any.
std::optional<std::string> separatorOf(std::string_view contentType) {
  const auto parsed = hfp::content_type_value_t::try_parse(contentType);
  // Type and subtype compare without regard to case, so "Multipart/Form-Data; boundary=x" is
  // accepted and gives the separator "--x".
  if (!parsed || !restinio::impl::is_equal_caseless(parsed->media_type.type, "multipart") ||
      !restinio::impl::is_equal_caseless(parsed->media_type.subtype, "form-data")) {
    return std::nullopt;
  }
  const std::optional<std::string> boundary =
      parameterOf(parsed->media_type.parameters, "boundary");
  // A boundary that check_boundary_value reports a problem for is refused, which also makes
  // isMultipartFormType false for that type.
  if (!boundary || restinio::multipart_body::check_boundary_value(*boundary)) {
    return std::nullopt;
  }
  return "--" + *boundary;
}

std::optional<MultipartPart> formPartOf(std::string_view part) {
  const auto parsed = restinio::multipart_body::try_parse_part(part);
  if (!parsed) {
    return std::nullopt;
  }
  const auto dispositionField =
      parsed->fields.opt_value_of(restinio::http_field::content_disposition);
  if (!dispositionField) {
    return std::nullopt;
  }
  const auto disposition = hfp::content_disposition_value_t::try_parse(*dispositionField);
  if (!disposition || !restinio::impl::is_equal_caseless(disposition->value, "form-data")) {
    return std::nullopt;
  }
  std::optional<std::string> name = parameterOf(disposition->parameters, "name");
  if (!name) {
    return std::nullopt;
  }
  // A plain filename wins over filename*; the latter is copied as written, without decoding.
  std::optional<std::string> fileName = parameterOf(disposition->parameters, "filename");
  if (!fileName) {
    fileName = parameterOf(disposition->parameters, "filename*");
  }
  return MultipartPart{std::move(*name), std::move(fileName),
                       std::string_view(parsed->body.data(), parsed->body.size())};
}

}  // namespace

bool isMultipartFormType(std::string_view contentType) {
  return separatorOf(contentType).has_value();
}

std::vector<MultipartPart> readMultipartForm(std::string_view contentType, std::string_view body) {
  std::vector<MultipartPart> parts;
  const std::optional<std::string> separator = separatorOf(contentType);
  if (!separator) {
    return parts;
  }
  // Pieces that formPartOf refuses are dropped, so the result keeps the order of the remaining
  // parts and may be empty even when the type matched.
  for (const auto part : restinio::multipart_body::split_multipart_body(body, *separator)) {
    if (std::optional<MultipartPart> formPart = formPartOf(part)) {
      parts.push_back(std::move(*formPart));
    }
  }
  return parts;
}

}  // namespace velmora
