/*
 * Tests the image stage against a fake adapter that logs only the two image calls. The first test
 * checks three things: the stage sets the detail level only when the config has one, it does so
 * before compressing, and it reports no error and no artifacts. A second test pins the stage's
 * fixed name, kind, token scope and quality gating.
 */
#include "provider/image_stage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tersify {
namespace {

// Records the image calls; every other operation is inert.
class RecordingAdapter : public ProviderAdapter {
 public:
  // Mutable because the overridden methods are const; each image call appends one entry, so the
  // vector keeps the order of calls.
  mutable std::vector<std::string> calls;

  Provider kind() const override { return Provider::OpenAi; }
  std::vector<ContentPointer> content_pointers(const Json&) const override { return {}; }
  std::optional<Role> role_at(const Json&, std::string_view) const override { return std::nullopt; }
  void set_max_tokens(Json&, uint64_t) const override {}
  std::optional<uint64_t> get_max_tokens(const Json&) const override { return std::nullopt; }
  void add_stop_sequence(Json&, std::string_view) const override {}
  Status append_system_text(Json&, std::string_view) const override { return std::nullopt; }
  void set_response_schema(Json&, std::string_view, Json) const override {}
  void add_cache_breakpoints(Json&, uint64_t) const override {}
  void set_prompt_cache_key(Json&, std::string_view) const override {}
  std::vector<ToolSummary> list_tools(const Json&) const override { return {}; }
  void retain_tools(Json&, const std::vector<bool>&) const override {}
  void shorten_tool_descriptions(Json&, uint64_t) const override {}
  std::optional<std::string> response_text(const Json&) const override { return std::nullopt; }
  // The prefix keeps an empty detail visible as its own entry, "detail:", rather than an empty
  // string.
  void set_image_detail(Json&, std::string_view detail) const override {
    calls.push_back("detail:" + std::string(detail));
  }
  void compress_images(Json&) const override { calls.push_back("compress"); }
};

TEST(ImageStage, CallsAdapterInOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> detail;
    std::vector<std::string> calls;
  };
  // An empty detail still counts as set: only a missing one skips the detail call.
  const Case cases[] = {
      {"no_detail", std::nullopt, {"compress"}},
      {"low_detail", "low", {"detail:low", "compress"}},
      {"empty_detail_is_still_set", "", {"detail:", "compress"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DenseConfig config = default_config();
    config.image_detail = c.detail;
    ImageStage stage(config);
    // The expected calls only hold if the stage took the detail at construction; reading the
    // config later would record the changed text instead.
    config.image_detail = "changed after construction";
    RecordingAdapter adapter;
    Request request;
    std::vector<Json> artifacts;
    // No value means the stage reported no error.
    EXPECT_FALSE(stage.apply(request, adapter, artifacts).has_value());
    EXPECT_EQ(adapter.calls, c.calls);
    EXPECT_TRUE(artifacts.empty());
  }
}

TEST(ImageStage, Constants) {
  ImageStage stage(default_config());
  EXPECT_EQ(stage.name(), "image");
  EXPECT_EQ(stage.kind(), StageKind::Unmeasured);
  EXPECT_EQ(stage.token_scope(), TokenScope::ContentAndTools);
  EXPECT_FALSE(stage.quality_gated());
}

}  // namespace
}  // namespace tersify
