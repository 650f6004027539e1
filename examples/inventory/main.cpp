// main.cpp: zelk-inventory, a host program that loads named records from a
// text file and answers questions about them by name, in any letter case.
// SPDX-License-Identifier: MIT
//
//     zelk-inventory [--file PATH] [--list] [--records] [NAME...]
//
// The file holds one record per line, written `name = value`. Blank lines and
// lines whose first visible character is '#' are skipped; spaces and tabs
// around the name and the value do not count. With no arguments at all the
// program reads its sample file, answers a few names and lists everything.
//
// What it shows of libzelk: the host defines ZELK_OBJ and owns every object;
// ZELK_FILE reads the file line by line; the text helpers trim each line; a
// ZELK_OBJ_MAP finds each record by its name whatever the letter case, and a
// ZELK_OBJ_LIST keeps the records in file order. A name given twice stays in
// the list twice, while the map answers the later record under the name as
// it was first written.
//
// Exit status: 0 when every name asked for was found, 1 when one was not,
// 2 when the file cannot be read or the command line is wrong.

#include <cstddef>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>

#include <zelk/containers/zelk_obj.h>
#include <zelk/containers/zelk_obj_list.h>
#include <zelk/containers/zelk_obj_map.h>
#include <zelk/file/zelk_file.h>
#include <zelk/text/string_helpers.h>

#ifndef ZELK_INVENTORY_SAMPLE
#define ZELK_INVENTORY_SAMPLE "inventory.txt"
#endif

// The host's object: one record of the file. The containers only store
// pointers to it; the INVENTORY below owns every record.
class ZELK_OBJ {
public:
    std::string name;  // as written on its line
    std::string value;
    unsigned long long line;
};

namespace {

const char program[] = "zelk-inventory";
const int exit_not_found = 1;
const int exit_trouble = 2;

// Longer record lines are skipped rather than held in memory.
const std::size_t line_max = std::size_t(1) << 20;
// Past this many, problems and repeated names are only counted.
const unsigned notes_max = 10;

// The names answered by a run without arguments, in the letter case a user
// might type them; all stand in the sample file.
const char* const sample_names[] = {"widget", "GEAR-BOX", "hex bolt m8"};

// Writes `text` so that any byte still shows as something: control bytes come
// out as \xNN, and a long text as its first bytes and its length.
void put_text(const std::string& text) {
    const std::size_t shown_max = 60;
    const std::size_t shown = text.size() > shown_max ? 40 : text.size();
    for (std::size_t i = 0; i < shown; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            std::printf("\\x%02X", byte);
        else
            std::putchar(byte);
    }
    if (shown < text.size())
        std::printf("... (%zu bytes)", text.size());
}

// "1 record", "2 records".
std::string counted(unsigned long long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void put_value(const std::string& value) {
    if (value.empty())
        std::fputs(" = (no value)", stdout);
    else
        std::fputs(" = ", stdout);
    put_text(value);
}

void put_record(const ZELK_OBJ& record) {
    put_text(record.name);
    put_value(record.value);
    std::printf("  [line %llu]", record.line);
}

// Hands back whole lines of an open file. read_string delivers at most
// BUFFER_MAX_SIZE - 1 bytes a call, so a longer line arrives in pieces that
// are joined here up to its newline.
class LINE_READER {
public:
    explicit LINE_READER(ZELK_FILE& file_to_read) : file(file_to_read) {}

    // Reads the next line into `line`, without its newline; false at the end
    // of the file. `ended` tells whether a newline closed the line; `too_long`
    // whether it ran past line_max, in which case `line` holds only its start.
    bool next(std::string& line, bool& ended, bool& too_long) {
        const std::size_t piece_max = ZELK_FILE::BUFFER_MAX_SIZE - 1;
        line.clear();
        ended = false;
        too_long = false;
        bool got_any = false;
        while (file.read_string(piece)) {
            got_any = true;
            const std::size_t piece_size = piece.size();
            ended = piece_size > 0 && piece[piece_size - 1] == '\n';
            if (ended)
                piece.resize(piece_size - 1);
            if (line.size() + piece.size() <= line_max)
                line += piece;
            else
                too_long = true;
            // A piece shorter than the buffer holds without a newline is the
            // last line of the file, or a line that a NUL byte cut short.
            if (ended || piece_size < piece_max)
                break;
        }
        return got_any;
    }

private:
    ZELK_FILE& file;
    std::string piece;
};

class INVENTORY {
public:
    // Reads the records of the file at `path`, reporting problem lines on
    // stderr. False, after one error line, when the file cannot be read.
    bool load(const std::string& path);

    void print_summary(const std::string& path) const;
    // Prints the record stored under `name`; false when there is none.
    bool answer(const std::string& name) const;
    // Every name with its current record, in the map's own walk order.
    void list_names();
    // Every record in file order, repeated names included.
    void list_records();

private:
    void take_line(const std::string& line, unsigned long long number, bool cut, bool too_long);
    void warn(unsigned long long number, const char* what);

    // The records themselves. A deque never moves what it holds, so the
    // pointers in the map and the list stay good while it grows.
    std::deque<ZELK_OBJ> records;
    ZELK_OBJ_MAP by_name;
    ZELK_OBJ_LIST in_file_order;

    std::string source;
    unsigned long long skipped_lines = 0;  // blank and comment lines
    unsigned long long problem_lines = 0;
    unsigned long long repeated_names = 0;
    struct REPEAT {
        const ZELK_OBJ* record;
        const ZELK_OBJ* earlier;  // the record the name answered before
    };
    std::deque<REPEAT> repeats;  // the first few, for the summary
};

bool INVENTORY::load(const std::string& path) {
    source = path;
    // A directory opens as a stream that fails on its first read, which
    // would look like an empty file.
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        std::fprintf(stderr, "%s: cannot read '%s': it is a directory\n", program, path.c_str());
        return false;
    }
    ZELK_FILE file;
    if (!file.open_file(path, ZELK_FILE::OPEN_READ_ONLY | ZELK_FILE::OPEN_TEXT_MODE)) {
        const bool exists = std::filesystem::exists(path, error);
        std::fprintf(stderr, "%s: cannot open '%s': %s\n", program, path.c_str(),
                     exists ? "permission denied or not readable" : "no such file");
        return false;
    }

    // Whether a line that ended without a newline was cut short by a NUL byte
    // only shows at the next read, so each line is taken one read late.
    LINE_READER reader(file);
    std::string line, following;
    bool ended = false, too_long = false;
    bool have = reader.next(line, ended, too_long);
    unsigned long long number = 0;
    while (have) {
        bool following_ended = false, following_too_long = false;
        const bool have_following = reader.next(following, following_ended, following_too_long);
        ++number;
        take_line(line, number, !ended && have_following, too_long);
        line.swap(following);
        ended = following_ended;
        too_long = following_too_long;
        have = have_following;
    }
    file.close_file();

    if (problem_lines > notes_max)
        std::fprintf(stderr, "%s: %s: %s skipped\n", program, source.c_str(),
                     counted(problem_lines - notes_max, "more line", "more lines").c_str());
    return true;
}

void INVENTORY::warn(unsigned long long number, const char* what) {
    ++problem_lines;
    if (problem_lines <= notes_max)
        std::fprintf(stderr, "%s: %s:%llu: %s, skipped\n", program, source.c_str(), number, what);
}

void INVENTORY::take_line(const std::string& line, unsigned long long number, bool cut,
                          bool too_long) {
    // A NUL byte may come through in the line or end it early (`cut`); either
    // way the line is damaged, not a record.
    if (too_long || cut || line.find('\0') != std::string::npos) {
        warn(number, too_long ? "line longer than 1 MiB" : "line holds a NUL byte");
        return;
    }
    const std::string text = trim_left(trim_right(line));
    if (text.empty() || text[0] == '#') {
        ++skipped_lines;
        return;
    }
    const std::size_t equals = text.find('=');
    const std::string name = trim_right(text.substr(0, equals));
    if (equals == std::string::npos || name.empty()) {
        warn(number, name.empty() ? "no name before '='" : "not a record (no '=' in it)");
        return;
    }

    records.push_back(ZELK_OBJ{name, trim_left(text.substr(equals + 1)), number});
    ZELK_OBJ* record = &records.back();
    // The map has no remove: a repeated name just gets the newer record, and
    // keeps the letter case it was first stored with.
    if (const ZELK_OBJ* earlier = by_name.look_up(name)) {
        ++repeated_names;
        if (repeats.size() < notes_max)
            repeats.push_back(REPEAT{record, earlier});
    }
    by_name.set_at(name, record);
    in_file_order.add_at_tail(record);
}

void INVENTORY::print_summary(const std::string& path) const {
    std::printf("%s: %s under %s; %s", path.c_str(),
                counted(records.size(), "record", "records").c_str(),
                counted(records.size() - repeated_names, "name", "names").c_str(),
                counted(skipped_lines, "blank or comment line", "blank or comment lines").c_str());
    if (problem_lines > 0)
        std::printf("; %s skipped as unusable", counted(problem_lines, "line", "lines").c_str());
    std::printf("\n");
    for (const REPEAT& repeat : repeats) {
        std::printf("  line %llu: '", repeat.record->line);
        put_text(repeat.record->name);
        std::printf("' repeats the name '");
        put_text(repeat.earlier->name);
        std::printf("' of line %llu\n", repeat.earlier->line);
    }
    if (repeated_names > repeats.size())
        std::printf("  and %s\n", counted(repeated_names - repeats.size(), "more repeated name",
                                          "more repeated names")
                                      .c_str());
    if (repeated_names > 0)
        std::printf(
            "  A repeated name answers with its latest record; the file-order list keeps "
            "them all.\n");
}

bool INVENTORY::answer(const std::string& name) const {
    put_text(name);
    const ZELK_OBJ* record = by_name.look_up(name);
    if (record == nullptr) {
        std::printf(": not found\n");
        return false;
    }
    std::printf(": ");
    put_record(*record);
    std::printf("\n");
    return true;
}

void INVENTORY::list_names() {
    std::printf("\nAll %s, in the map's walk order:\n",
                counted(records.size() - repeated_names, "name", "names").c_str());
    std::string key;
    by_name.reset_iterator();
    // Every stored object is a record, never null, so null is the end.
    while (const ZELK_OBJ* record = by_name.get_next_entry(key)) {
        std::printf("  ");
        put_text(key);
        put_value(record->value);
        std::printf("  [line %llu", record->line);
        // The map keeps a name as first written; a later record may spell it otherwise.
        if (record->name != key) {
            std::printf(", as '");
            put_text(record->name);
            std::printf("'");
        }
        std::printf("]\n");
    }
}

void INVENTORY::list_records() {
    std::printf("\nAll %s, in file order:\n", counted(records.size(), "record", "records").c_str());
    in_file_order.reset_head_position();
    while (const ZELK_OBJ* record = in_file_order.get_next_value()) {
        std::printf("  ");
        put_record(*record);
        const ZELK_OBJ* current = by_name.look_up(record->name);
        if (current != record && current != nullptr)
            std::printf("  (replaced by line %llu)", current->line);
        std::printf("\n");
    }
}

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: %s [--file PATH] [--list] [--records] [NAME...]\n"
                 "  Loads the records 'name = value' of PATH and answers each NAME in any\n"
                 "  letter case. --list walks all names, --records lists the records in\n"
                 "  file order. Without --file it reads its sample:\n"
                 "    %s\n",
                 program, ZELK_INVENTORY_SAMPLE);
}

int run(int argc, char** argv) {
    std::string path = ZELK_INVENTORY_SAMPLE;
    std::deque<std::string> names;
    bool list = false, list_in_order = false, options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (options_done || argument.empty() || argument[0] != '-') {
            names.push_back(argument);
        } else if (argument == "--") {
            options_done = true;
        } else if (argument == "--file" && i + 1 < argc) {
            path = argv[++i];
        } else if (argument == "--list") {
            list = true;
        } else if (argument == "--records") {
            list_in_order = true;
        } else if (argument == "--help" || argument == "-h") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "%s: %s '%s'\n", program,
                         argument == "--file" ? "no path after" : "unknown option",
                         argument.c_str());
            usage(stderr);
            return exit_trouble;
        }
    }
    if (argc <= 1) {
        names.assign(std::begin(sample_names), std::end(sample_names));
        list = true;
        list_in_order = true;
    } else if (names.empty() && !list_in_order) {
        list = true;  // nothing asked: show what there is
    }

    INVENTORY inventory;
    if (!inventory.load(path))
        return exit_trouble;
    inventory.print_summary(path);

    bool all_found = true;
    if (!names.empty())
        std::printf("\n");
    for (const std::string& name : names)
        all_found = inventory.answer(name) && all_found;
    if (list)
        inventory.list_names();
    if (list_in_order)
        inventory.list_records();
    return all_found ? 0 : exit_not_found;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        // Out of memory on a huge file, for instance.
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", program, error.what());
        return exit_trouble;
    }
}
