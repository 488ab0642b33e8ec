// JSON that is part of source code or configuration comes back as written; JSON pasted
// as data around prose or in logs is still written compactly; ```json blocks keep the
// text's line breaks, their opening line and their place in a list item.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stages/hygiene.h"

namespace tersify {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

void run_cases(const std::vector<Case>& cases) {
  const HygieneStage stage{DenseConfig{}};
  for (const Case& c : cases) EXPECT_EQ(stage.clean_text(c.input), c.expected) << c.name;
}

void run_unchanged(const std::vector<std::pair<const char*, std::string>>& texts) {
  const HygieneStage stage{DenseConfig{}};
  for (const auto& [name, text] : texts) EXPECT_EQ(stage.clean_text(text), text) << name;
}

TEST(HygieneEmbeddedJsonTest, JsonInCodeStaysAsWritten) {
  run_unchanged({
      {"C# verbatim string",
       "        [Fact]\n"
       "        public void WritesNulls()\n"
       "        {\n"
       "            var expected = @\"[\n"
       "  null,\n"
       "  null\n"
       "]\";\n"
       "            Assert.Equal(expected, Serialize(new object[2]));\n"
       "        }\n"},
      {"Go raw string",
       "func TestPolicy(t *testing.T) {\n"
       "\tpolicy := `{\n"
       "  \"Version\": \"2012-10-17\",\n"
       "  \"Statement\": [{\"Effect\": \"Allow\", \"Action\": \"s3:GetObject\"}]\n"
       "}`\n"
       "\tif err := Validate(policy); err != nil {\n"
       "\t\tt.Fatal(err)\n"
       "\t}\n"
       "}\n"},
      {"Rust raw string",
       "    let body = r#\"{\n"
       "        \"headers\": { \"accept\": \"application/json\" }\n"
       "    }\"#;\n"
       "    let parsed: Request = serde_json::from_str(body).unwrap();\n"},
      {"JavaScript array literal in a condition",
       "function isRetryable(status) {\n"
       "  if ([\n"
       "    408,\n"
       "    429,\n"
       "    503\n"
       "  ].includes(status)) {\n"
       "    return true;\n"
       "  }\n"
       "  return false;\n"
       "}\n"},
      {"Python dict on one line",
       "def test_payload():\n"
       "    payload = {\"name\": \"apple\", \"count\": 1}\n"
       "    assert encode(payload) == '{\"name\":\"apple\",\"count\":1}'\n"},
      {"Swift multi-line string",
       "let json = \"\"\"\n"
       "{\n"
       "  \"id\": 7,\n"
       "  \"tags\": [\"a\", \"b\"]\n"
       "}\n"
       "\"\"\"\n"},
      {"string literal quoted in a message",
       "The test compares against this expected string from the fixture file:\n"
       "@\"[\n"
       "  null,\n"
       "  null\n"
       "]\"\n"
       "but the serializer writes three nulls instead of two, and I do not see why.\n"},
      {"TOML array",
       "[package]\n"
       "name = \"demo\"\n"
       "authors = [\n"
       "  \"Jane Doe <jane@example.com>\"\n"
       "]\n"
       "edition = \"2021\"\n"},
      {"YAML help text holding a ```json block",
       "  params:\n"
       "  - arg_name: config-file\n"
       "    help_text: |\n"
       "      Path to a JSON file, for example:\n"
       "\n"
       "      ```json\n"
       "      {\n"
       "        \"enabled\": true\n"
       "      }\n"
       "      ```\n"},
  });
}

TEST(HygieneEmbeddedJsonTest, JsonPastedAsDataIsCompacted) {
  run_cases({
      {"log lines with payloads",
       "2024-05-01 12:00:01,120 INFO orders: received {\"id\": 7, \"items\": [1, 2]}\n"
       "2024-05-01 12:00:02,310 INFO orders: processed payload={\"id\": 7, \"total\": 9.5}\n",
       "2024-05-01 12:00:01,120 INFO orders: received {\"id\":7,\"items\":[1,2]}\n"
       "2024-05-01 12:00:02,310 INFO orders: processed payload={\"id\":7,\"total\":9.5}\n"},
      {"HTTP response in prose",
       "This is the full response from the staging server:\n\n"
       "HTTP/1.1 403 Forbidden\n"
       "Content-Type: application/json\n"
       "Content-Security-Policy: default-src 'self'; frame-ancestors 'none';\n\n"
       "{\n  \"error\": \"forbidden\",\n  \"ip\": \"203.0.113.9\"\n}\n",
       "This is the full response from the staging server:\n\n"
       "HTTP/1.1 403 Forbidden\n"
       "Content-Type: application/json\n"
       "Content-Security-Policy: default-src 'self'; frame-ancestors 'none';\n\n"
       "{\"error\":\"forbidden\",\"ip\":\"203.0.113.9\"}\n"},
      {"API answer quoted in chat after a call",
       "My code does\n\nconst res = await fetch(url, { method: 'POST', body });\n\n"
       "and the server returns\n\n{\n  \"ok\": false,\n  \"field\": \"email\"\n}\n\n"
       "The address looks valid to me, what is wrong with it?",
       "My code does\n\nconst res = await fetch(url, { method: 'POST', body });\n\n"
       "and the server returns\n\n{\"ok\":false,\"field\":\"email\"}\n\n"
       "The address looks valid to me, what is wrong with it?"},
      {"answer printed in an interactive session",
       ">>> r = requests.get(url, headers=h)\n>>> r.json()\n"
       "{\n    \"id\": 12,\n    \"plan\": \"team\"\n}\n",
       ">>> r = requests.get(url, headers=h)\n>>> r.json()\n{\"id\":12,\"plan\":\"team\"}\n"},
      {"a message whose lines end in parentheses",
       "Here is what the billing API sent back:\n"
       "{\n  \"invoice\": \"in_1\",\n  \"amount_due\": 4200\n}\n"
       "(see the attached log)\n(sent from my phone)\n",
       "Here is what the billing API sent back:\n"
       "{\"invoice\":\"in_1\",\"amount_due\":4200}\n"
       "(see the attached log)\n(sent from my phone)\n"},
      {"answer under Markdown headings",
       "## Response\n\n{\n  \"status\": \"error\"\n}\n\n## Headers\n\nx-request-id: 77ab\n",
       "## Response\n\n{\"status\":\"error\"}\n\n## Headers\n\nx-request-id: 77ab\n"},
      {"key: value of a message, then a payload",
       "result: [\n  1,\n  2\n] done", "result: [1,2] done"},
      {"Python stack trace quoting its source line, then the message",
       "Traceback (most recent call last):\n"
       "  File \"/app/worker.py\", line 88, in handle\n"
       "    process(msg)\n"
       "  File \"/app/worker.py\", line 41, in process\n"
       "    total = msg[\"amount\"] * msg[\"qty\"]\n"
       "KeyError: 'qty'\n"
       "message was: {\"id\": 991, \"tags\": [\"retry\", \"eu\"]}\n",
       "Traceback (most recent call last):\n"
       "  File \"/app/worker.py\", line 88, in handle\n"
       "    process(msg)\n"
       "  File \"/app/worker.py\", line 41, in process\n"
       "    total = msg[\"amount\"] * msg[\"qty\"]\n"
       "KeyError: 'qty'\n"
       "message was: {\"id\":991,\"tags\":[\"retry\",\"eu\"]}\n"},
  });
}

TEST(HygieneEmbeddedJsonTest, JsonFencesKeepWhatStandsAroundTheJson) {
  run_cases({
      {"CRLF text keeps its line breaks",
       "Config:\r\n```json\r\n{\r\n  \"a\": [1, 2]\r\n}\r\n```\r\nDone.\r\n",
       "Config:\r\n```json\r\n{\"a\":[1,2]}\r\n```\r\nDone.\r\n"},
      {"opening line that names the file",
       "```json title=\"package.json\"\n{\n  \"name\": \"demo\"\n}\n```\n",
       "```json title=\"package.json\"\n{\"name\":\"demo\"}\n```\n"},
      {"block in a list item stays in the item",
       "1. Add the preset:\n\n   ```json\n   {\n     \"presets\": [\"env\"]\n   }\n   ```\n"
       "2. Run the build.\n",
       "1. Add the preset:\n\n   ```json\n   {\"presets\":[\"env\"]}\n   ```\n"
       "2. Run the build.\n"},
      {"mid-line opening in a list item",
       "- ```json\n  {\n    \"a\": 1\n  }\n  ```\n- next\n",
       "- ```json\n  {\"a\":1}\n  ```\n- next\n"},
      {"indented opening, closing run as written",
       "Then:\n  ```json\n{\n  \"a\": 1\n}\n```\n", "Then:\n  ```json\n  {\"a\":1}\n```\n"},
      {"closing run after the JSON on its line",
       "Use ```json\n{\n  \"a\": 1\n}```\n", "Use ```json\n{\"a\":1}```\n"},
  });
}

}  // namespace
}  // namespace tersify
