// quorel-layer-check <repository>: checks every #include under src/ and tools/ against the layer
// table of docs/architecture.md, and each layer's link line against what it includes. Prints
// each problem and exits 1 when there is one.
#include <fstream>
#include <iostream>
#include <sstream>

#include "layer_check/layer_rules.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quorel-layer-check <repository>\n";
        return 2;
    }
    const std::filesystem::path root = argv[1];
    std::ifstream table(root / "docs" / "architecture.md");
    if (!table) {
        std::cerr << "cannot read " << (root / "docs" / "architecture.md") << "\n";
        return 2;
    }
    std::stringstream markdown;
    markdown << table.rdbuf();
    std::vector<std::string> problems;
    const auto rules = quorel::layers::parseLayerTable(markdown.str(), problems);
    const auto includes = quorel::layers::checkIncludes(root, rules);
    problems.insert(problems.end(), includes.begin(), includes.end());
    const auto links = quorel::layers::checkLinks(root, rules);
    problems.insert(problems.end(), links.begin(), links.end());
    for (const auto& problem : problems) std::cout << problem << "\n";
    if (!problems.empty()) {
        std::cout
            << problems.size()
            << " layer problem(s); the allowed arrows are the table in docs/architecture.md\n";
        return 1;
    }
    std::cout << "layers ok: " << rules.mayUse.size() << " layers\n";
    return 0;
}
