// osal_bench_ratios JSON [OUT_DIR]: the table of ratios from the JSON output
// of osal_bench (--benchmark_out=JSON --benchmark_out_format=json).
//
// Pairs figures "PAIR/osal..." and "PAIR/host..." by name, takes the median
// of the repetitions (Google Benchmark's median aggregate, or the median of
// the plain runs when there is none), divides by the figure's operations per
// iteration, and prints the ratio OSAL / host against the pair's goal. For a
// throughput goal (goal_ge) the ratio is host / OSAL time, which is OSAL /
// host throughput. Pairs without a goal form a table of their own (scaling
// and context). A further baseline "PAIR/host_NAME..." of the same OSAL
// figure makes the row "PAIR (NAME)" (underscores read as spaces), with the
// goal that the baseline sets, or none.
// Writes OUT_DIR/ratios.tsv and OUT_DIR/scaling.tsv when OUT_DIR is given.
// A benchmark is never a test: a missed goal does not change the exit status.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ----- just enough JSON ---------------------------------------------------------

struct Json {
    // Tells which of the members below holds the value; the others keep their defaults. A fresh
    // Json is null.
    enum class Type { null, boolean, number, string, array, object } type = Type::null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Json> items;                          // array
    std::vector<std::pair<std::string, Json>> fields; // object, in order

    // Returns the first match when a key occurs twice, and nullptr for a value that is not an
    // object, as its fields are empty. The pointer goes into fields and is valid until that vector
    // changes.
    const Json *field(const std::string &name) const
    {
        for (const auto &[key, value] : fields)
            if (key == name)
                return &value;
        return nullptr;
    }
    std::string text(const std::string &name) const
    {
        const Json *value = field(name);
        return value && value->type == Type::string ? value->string : std::string();
    }
    // A field of another type counts as missing: a number written as a string gives the fallback.
    double num(const std::string &name, double otherwise) const
    {
        const Json *value = field(name);
        return value && value->type == Type::number ? value->number : otherwise;
    }
    bool has_number(const std::string &name) const
    {
        const Json *value = field(name);
        return value && value->type == Type::number;
    }
};

// Recursive descent over the text, with at_ as the one cursor that the methods share and move
// forward. It keeps a reference, so the text must outlive the parser, and at_ is not reset, so one
// parser serves one parse.
class Parser {
public:
    explicit Parser(const std::string &text) : text_(text) {}

    bool parse(Json *out)
    {
        if (!value(out))
            return false;
        skip_space();
        // Anything but white space after the first value makes the whole text invalid.
        return at_ == text_.size();
    }
    std::size_t where() const { return at_; }

private:
    void skip_space()
    {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_])))
            ++at_;
    }
    bool eat(char c)
    {
        skip_space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool word(const char *w)
    {
        std::size_t n = std::char_traits<char>::length(w);
        // compare cuts the range at the end of the text, so a truncated word is a mismatch and not
        // an overrun.
        if (text_.compare(at_, n, w) != 0)
            return false;
        at_ += n;
        return true;
    }

    // Picks the rule from the first character and tries a number last. A null leaves the type
    // untouched, so out must be a fresh Json.
    bool value(Json *out)
    {
        skip_space();
        if (at_ >= text_.size())
            return false;
        char c = text_[at_];
        if (c == '{')
            return object(out);
        if (c == '[')
            return array(out);
        if (c == '"') {
            out->type = Json::Type::string;
            return string(&out->string);
        }
        if (word("true") || word("false")) {
            out->type = Json::Type::boolean;
            out->boolean = c == 't';
            return true;
        }
        if (word("null"))
            return true;
        return number(out);
    }

    bool number(Json *out)
    {
        // strtod needs the terminating null that c_str() guarantees; where it finds no number, end
        // stays at start and the value is refused.
        const char *start = text_.c_str() + at_;
        char *end = nullptr;
        out->number = std::strtod(start, &end);
        if (end == start)
            return false;
        out->type = Json::Type::number;
        at_ += static_cast<std::size_t>(end - start);
        return true;
    }

    bool string(std::string *out)
    {
        if (!eat('"'))
            return false;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            // The character after a backslash is taken here, so an escaped quote does not end the
            // loop. Quote, backslash and slash stand for themselves through the default case.
            if (c == '\\' && at_ < text_.size()) {
                char e = text_[at_++];
                // Benchmark names and contexts are ASCII; a \u escape is kept
                // as written.
                switch (e) {
                case 'n': c = '\n'; break;
                case 't': c = '\t'; break;
                case 'u': out->append("\\u"); continue;
                default: c = e; break;
                }
            }
            out->push_back(c);
        }
        // The loop stops at a quote or at the end of the text, so this fails for a string that is
        // not closed.
        return eat('"');
    }

    bool array(Json *out)
    {
        out->type = Json::Type::array;
        eat('[');
        if (eat(']'))
            return true;
        do {
            // The element is added first and filled in place. After a trailing comma, as in [1,],
            // value meets the bracket, finds no number there and the parse fails.
            out->items.emplace_back();
            if (!value(&out->items.back()))
                return false;
        } while (eat(','));
        return eat(']');
    }

    bool object(Json *out)
    {
        out->type = Json::Type::object;
        eat('{');
        if (eat('}'))
            return true;
        do {
            std::string key;
            skip_space();
            if (!string(&key) || !eat(':'))
                return false;
            out->fields.emplace_back(key, Json{});
            if (!value(&out->fields.back().second))
                return false;
        } while (eat(','));
        return eat('}');
    }

    const std::string &text_;
    std::size_t at_ = 0;
};

// ----- figures and pairs ----------------------------------------------------------

double ns_per(const std::string &unit)
{
    if (unit == "us")
        return 1e3;
    if (unit == "ms")
        return 1e6;
    if (unit == "s")
        return 1e9;
    // Nanoseconds, and also a missing or unknown unit.
    return 1;
}

// One side of a pair: the median time of an operation, and the goal that
// the OSAL side carries.
struct Side {
    std::vector<double> runs_ns;  // plain runs, when there is no aggregate
    // Negative means that no median aggregate was seen, since 0 would be a possible time.
    double median_ns = -1;        // the median aggregate
    // 0 means no goal.
    double goal_le = 0, goal_ge = 0;
    int repetitions = 1;
    double order = 0;  // where the figure was registered

    bool present() const { return median_ns >= 0 || !runs_ns.empty(); }
    // The aggregate wins over plain runs. Without it, runs of 5, 9 and 7 give 7, and an even count
    // gives the mean of the middle two. Call it only when present() holds, as the median needs at
    // least one run.
    double ns() const
    {
        if (median_ns >= 0)
            return median_ns;
        std::vector<double> sorted = runs_ns;
        std::sort(sorted.begin(), sorted.end());
        std::size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
};

struct Pair {
    std::string name;
    std::string osal_name;  // the OSAL figure's pair name
    Side osal, host;

    // goal_ge decides the direction for ratio, met and goal alike, so it takes precedence if both
    // goals are set.
    bool throughput() const { return osal.goal_ge > 0; }
    bool has_goal() const { return osal.goal_le > 0 || osal.goal_ge > 0; }
    // With OSAL at 200 ns and host at 100 ns the ratio is 2.0 as a cost, where lower is better,
    // but 0.5 as a throughput, where higher is better.
    double ratio() const { return throughput() ? host.ns() / osal.ns() : osal.ns() / host.ns(); }
    bool met() const { return throughput() ? ratio() >= osal.goal_ge : ratio() <= osal.goal_le; }
    std::string goal() const
    {
        char text[32];
        std::snprintf(text, sizeof text, throughput() ? ">=%g" : "<=%g", throughput() ? osal.goal_ge : osal.goal_le);
        return text;
    }
};

// "sem_binary/osal" -> ("sem_binary", osal); "mutex_contended/host/threads:4/
// real_time" -> ("mutex_contended/threads:4", host); "msgq_nowait/host_raw_pipe/
// bytes:64" -> ("msgq_nowait/bytes:64", host, "raw pipe"). false when the name
// has no side.
bool split_name(const std::string &run_name, std::string *pair, bool *osal, std::string *baseline)
{
    std::stringstream parts(run_name);
    std::string part;
    bool sided = false;
    pair->clear();
    baseline->clear();
    while (std::getline(parts, part, '/')) {
        if (part == "osal" || part == "host" || part.rfind("host_", 0) == 0) {
            sided = true;
            *osal = part == "osal";
            // "host_" is five characters long, so "host_raw_pipe" leaves "raw_pipe", while plain
            // "osal" and "host" are shorter and leave the baseline empty.
            if (part.size() > 5)
                *baseline = part.substr(5);
            std::replace(baseline->begin(), baseline->end(), '_', ' ');
            continue;
        }
        // These parts say how a figure was run, not what it measures; kept in the name, they could
        // stop the two sides from matching.
        if (part == "real_time" || part.rfind("repeats:", 0) == 0)
            continue;
        *pair += (pair->empty() ? "" : "/") + part;
    }
    return sided;
}

// Collects figures with add, joins them in sort, then reports them through print and write. Until
// sort has run, the pairs have no OSAL side: those figures wait in osal_figures_, because one of
// them can serve several baselines.
class Table {
public:
    void add(const Json &row)
    {
        if (row.field("error_occurred") && row.field("error_occurred")->boolean)
            return;
        // Of the aggregates only the median is used; mean, deviation and the like would otherwise
        // be taken for further results.
        std::string run_type = row.text("run_type");
        if (run_type == "aggregate" && row.text("aggregate_name") != "median")
            return;
        // run_name is preferred because the name of an aggregate row carries a suffix such as
        // "_median", which would spoil the pairing.
        std::string run_name = row.text("run_name").empty() ? row.text("name") : row.text("run_name");
        std::string pair_name, baseline;
        bool osal = false;
        if (!split_name(run_name, &pair_name, &osal, &baseline))
            return;
        // "msgq_nowait/host_raw_pipe/bytes:64" fills the host side of the row
        // "msgq_nowait/bytes:64 (raw pipe)", which remembers "msgq_nowait/bytes:64" as the OSAL
        // figure to look up later.
        Side &side = osal ? osal_figures_[pair_name]
                          : pair(baseline.empty() ? pair_name : pair_name + " (" + baseline + ")", pair_name).host;
        // A real_time of 3 us with ops at 100 becomes 3 * 1000 / 100 = 30 ns per operation.
        // Without an ops field the time counts as one operation.
        double ns = row.num("real_time", 0) * ns_per(row.text("time_unit")) / row.num("ops", 1);
        if (run_type == "aggregate") {
            side.median_ns = ns;
            side.repetitions = static_cast<int>(row.num("repetitions", 1));
        } else {
            side.runs_ns.push_back(ns);
            side.repetitions = static_cast<int>(side.runs_ns.size());
        }
        // One sort key from two indexes: family 3, instance 12 gives 3012. The order holds as long
        // as a family has no more than 1000 instances.
        side.order = row.num("family_index", 0) * 1000 + row.num("per_family_instance_index", 0);
        // A row without a goal keeps the one that an earlier row of the same figure set.
        side.goal_le = row.num("goal_le", side.goal_le);
        side.goal_ge = row.num("goal_ge", side.goal_ge);
    }

    // Gives every row its OSAL figure and goal, and puts the rows in the
    // order the figures were registered, whatever order they ran in (the
    // suite interleaves repetitions at random).
    void sort()
    {
        for (Pair &p : pairs_) {
            auto found = osal_figures_.find(p.osal_name);
            if (found != osal_figures_.end())
                p.osal = found->second;
            // A row with a named baseline takes that baseline's goal, even if it is none. p.osal
            // is a copy, so the goal of the shared OSAL figure stays as it was for the other rows.
            if (p.name != p.osal_name) {
                p.osal.goal_le = p.host.goal_le;
                p.osal.goal_ge = p.host.goal_ge;
            }
        }
        // An OSAL figure that no host figure asked for still gets a row, so that print can report
        // its host side as missing.
        for (const auto &[name, figure] : osal_figures_) {
            auto of_figure = [&name](const Pair &p) { return p.osal_name == name; };
            if (std::none_of(pairs_.begin(), pairs_.end(), of_figure))
                pairs_.push_back(Pair{name, name, figure, {}});
        }
        // Rows that share an OSAL figure have equal OSAL order, so the host order decides between
        // them.
        std::stable_sort(pairs_.begin(), pairs_.end(), [](const Pair &a, const Pair &b) {
            return a.osal.order != b.osal.order ? a.osal.order < b.osal.order : a.host.order < b.host.order;
        });
        // Sorting moved the rows, so the positions stored by pair() have to be renewed.
        for (std::size_t i = 0; i < pairs_.size(); ++i)
            index_[pairs_[i].name] = i;
    }

    void print(std::FILE *out) const
    {
        int repetitions = 1;
        for (const Pair &p : pairs_)
            repetitions = std::max(repetitions, p.osal.repetitions);
        std::fprintf(out, "\nOSAL / host: ns per operation, median of %d repetition%s\n", repetitions,
                     repetitions == 1 ? "" : "s");
        print_rows(out, true);
        std::fprintf(out, "(*) throughput goal: ratio = host ns / OSAL ns, OSAL throughput / host throughput\n");
        std::fprintf(out, "\nNo goal: scaling and context (ns per operation, all threads together)\n");
        print_rows(out, false);
        // Incomplete pairs are left out of both tables, as they have no ratio; they are named here
        // instead.
        for (const Pair &p : pairs_)
            if (!p.osal.present() || !p.host.present())
                std::fprintf(out, "%s: %s side missing\n", p.name.c_str(), p.osal.present() ? "host" : "OSAL");
    }

    // Writes either the pairs with a goal or those without, and skips incomplete ones. If the file
    // cannot be opened, the stream is in a failed state, the output goes nowhere and the result is
    // false.
    bool write(const std::string &path, bool with_goal) const
    {
        std::ofstream out(path);
        out << "name\tOSAL ns\tbaseline ns\tratio\tgoal\tresult\n";
        char line[256];
        for (const Pair &p : pairs_) {
            if (!complete(p) || p.has_goal() != with_goal)
                continue;
            std::snprintf(line, sizeof line, "%s\t%.2f\t%.2f\t%.3f\t%s\t%s\n", p.name.c_str(), p.osal.ns(),
                          p.host.ns(), p.ratio(), with_goal ? p.goal().c_str() : "-",
                          with_goal ? (p.met() ? "met" : "missed") : "-");
            out << line;
        }
        return static_cast<bool>(out);
    }

private:
    // Must hold before ns(), ratio() or met() is called on a pair.
    static bool complete(const Pair &p) { return p.osal.present() && p.host.present(); }

    // Finds the row by its name or appends an empty one. The reference goes into pairs_ and may
    // dangle after the next append, so use it before calling this again.
    Pair &pair(const std::string &name, const std::string &osal_name)
    {
        auto found = index_.find(name);
        if (found != index_.end())
            return pairs_[found->second];
        // Taken before the push_back, the size is the index that the new row will have.
        index_[name] = pairs_.size();
        pairs_.push_back(Pair{name, osal_name, {}, {}});
        return pairs_.back();
    }

    void print_rows(std::FILE *out, bool with_goal) const
    {
        std::fprintf(out, "%-34s %12s %12s %8s %7s  %s\n", "pair", "OSAL ns", "host ns", "ratio",
                     with_goal ? "goal" : "", with_goal ? "result" : "");
        for (const Pair &p : pairs_) {
            if (!complete(p) || p.has_goal() != with_goal)
                continue;
            std::string name = p.name + (p.throughput() ? " (*)" : "");
            std::fprintf(out, "%-34s %12.1f %12.1f %8.3f %7s  %s\n", name.c_str(), p.osal.ns(), p.host.ns(),
                         p.ratio(), with_goal ? p.goal().c_str() : "",
                         with_goal ? (p.met() ? "met" : "MISSED") : "");
        }
    }

    std::vector<Pair> pairs_;
    std::map<std::string, std::size_t> index_;
    std::map<std::string, Side> osal_figures_;
};

}  // namespace

// Returns 2 for wrong usage, 1 when the input cannot be read or parsed or the output cannot be
// written, and 0 otherwise.
int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s RESULTS.json [OUT_DIR]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    Json root;
    Parser parser(text);
    if (!parser.parse(&root) || root.type != Json::Type::object) {
        std::fprintf(stderr, "%s: not JSON (at byte %zu)\n", argv[1], parser.where());
        return 1;
    }
    const Json *benchmarks = root.field("benchmarks");
    if (!benchmarks || benchmarks->type != Json::Type::array) {
        std::fprintf(stderr, "%s: no benchmarks in it\n", argv[1]);
        return 1;
    }
    Table table;
    for (const Json &row : benchmarks->items)
        table.add(row);
    table.sort();
    table.print(stdout);
    if (argc == 3) {
        std::string dir = argv[2];
        std::error_code error;
        // The error is not looked at here: if the directory could not be made, opening the files
        // in it fails and write reports that.
        std::filesystem::create_directories(dir, error);
        if (!table.write(dir + "/ratios.tsv", true) || !table.write(dir + "/scaling.tsv", false)) {
            std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
            return 1;
        }
        std::printf("\nwritten: %s/ratios.tsv, %s/scaling.tsv\n", dir.c_str(), dir.c_str());
    }
    return 0;
}
