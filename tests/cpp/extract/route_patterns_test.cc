#include "core/extract/route_patterns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlin {
namespace {

std::string pairs_text(const std::vector<RouteMatch>& matches) {
  std::string out;
  for (const RouteMatch& m : matches) out += "(" + m.method + " " + m.path + ")";
  return out;
}

struct DecoratorCase {
  const char* text;
  const char* expected;  // pairs in order, "" for none
};

TEST(MatchDecoratorRoutes, Table) {
  const DecoratorCase cases[] = {
      {"@app.get('/items/{id}')", "(GET /items/{id})"},
      {"@router.Post('/items')", "(POST /items)"},
      {"@app.route('/items')", "(GET /items)"},
      {"@app.route('/items', methods=['GET', 'post'])", "(GET /items)(POST /items)"},
      // The methods list needs brackets; a bare name leaves the route
      // decorator's default method.
      {"@app.route('/items', methods=ALLOWED)", "(GET /items)"},
      // Brackets holding no quoted word: the list matches and yields nothing.
      {"@app.route('/items', methods=[ALLOWED])", ""},
      // An empty list does not match the methods-list pattern at all.
      {"@app.route('/x', methods=[])", "(GET /x)"},
      {"@APP.GET('/x')", "(GET /x)"},
      {"@app.delete ( \"/a\" )", "(DELETE /a)"},
      {"@bp.options('/o')", "(OPTIONS /o)"},
      {"@app.all('/any')", "(ALL /any)"},
      // The method decorator wins over a route decorator later in the text.
      {"@app.put('/a') and .route('/b')", "(PUT /a)"},
      {"@app.getter('/x')", ""},
      {"@app.get('')", ""},
      {"@get('/x')", ""},
      {"@Get('/x')", ""},
      {"@app.route(path)", ""},
      // Whitespace and word characters are Unicode-aware (U+3000, U+00A0,
      // accented and combining letters).
      {"@app.get(\u3000'/x')", "(GET /x)"},
      {"@app.route('/x',\u00a0methods\u00a0=\u00a0['g\u00e9t', 'e\u0301'])",
       "(G\u00c9T /x)(E\u0301 /x)"},
      // Case-insensitive matching after "(?i)" uses Unicode case folding:
      // U+017F LATIN SMALL LETTER LONG S folds to s.
      {"@app.po\u017ft('/p')", "(POST /p)"},
      {"", ""},
  };
  for (const DecoratorCase& c : cases) {
    EXPECT_EQ(pairs_text(match_decorator_routes(c.text)), c.expected) << c.text;
  }
}

TEST(MatchControllerDecorator, Table) {
  const DecoratorCase cases[] = {
      {"@Get()", "(GET /)"},
      {"@Post(':id')", "(POST :id)"},
      {"@Get('')", "(GET /)"},
      {"@delete( \"/x\" )", "(DELETE /x)"},
      {"@Patch ( ':a/:b' ) ", "(PATCH :a/:b)"},
      {"@Controller('users')", ""},
      {"@Getter()", ""},
      {"@Get(someVar)", ""},
      {"@Get('/a', opts)", ""},
      {"@app.get('/x')", ""},
      {"Get()", ""},
  };
  for (const DecoratorCase& c : cases) {
    std::optional<RouteMatch> m = match_controller_decorator(c.text);
    EXPECT_EQ(m ? pairs_text({*m}) : std::string(), c.expected) << c.text;
  }
}

TEST(IsRouteMethod, Table) {
  for (const char* yes :
       {"get", "GET", "Post", "put", "DELETE", "patch", "head", "Options", "all"}) {
    EXPECT_TRUE(is_route_method(yes)) << yes;
  }
  for (const char* no : {"", "gets", "route", "send", "ge", "g et", "\u017fend", "p\u00f6st"}) {
    EXPECT_FALSE(is_route_method(no)) << no;
  }
}

}  // namespace
}  // namespace vexlin
