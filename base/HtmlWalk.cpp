/*
 * Parses HTML bytes into a libxml2 tree through a push parser fed in slices, and gives small
 * accessors over the result. When a node cap is set, the parser's default HTML SAX handlers are
 * wrapped: each counting wrapper first calls the builder's own handler, then adds to a NodeCount
 * reached through the context's _private pointer, and stops the parser once the cap is met.
 * ParseHtml keeps that NodeCount on its own stack and frees the context before returning, so the
 * counters only run during its chunk calls. Attr and TextContent copy libxml2's allocated strings
 * into std::string and free them.
 */
#include "base/HtmlWalk.h"

#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace tamsel {

namespace {

// Counts the nodes the tree builder makes, in front of its own handlers.
struct NodeCount {
    // Elements, their attributes, comments and processing instructions seen so far; once it
    // reaches max the parser is stopped.
    std::size_t count = 0;
    std::size_t max = 0;
    startElementSAXFunc startElement = nullptr;
    commentSAXFunc comment = nullptr;
    processingInstructionSAXFunc instruction = nullptr;
};

NodeCount& CountOf(void* context) {
    // ParseHtml sets _private to its NodeCount right after making the context, before any chunk is
    // fed, so every handler call finds it here.
    return *static_cast<NodeCount*>(static_cast<htmlParserCtxtPtr>(context)->_private);
}

void AddNodes(void* context, std::size_t nodes) {
    NodeCount& count = CountOf(context);
    count.count += nodes;
    // With max 3, a first element with two attributes adds 3 and stops the parse at once; that
    // element is still in the tree, since the builder's handler ran first.
    if (count.count >= count.max) {
        xmlStopParser(static_cast<htmlParserCtxtPtr>(context));
    }
}

void CountingStartElement(void* context, const xmlChar* name, const xmlChar** attributes) {
    CountOf(context).startElement(context, name, attributes);
    std::size_t nodes = 1;
    // attributes is a null-ended list of name, value pairs, so stepping by 2 counts one node per
    // attribute: {"href","x","id","y",null} gives 1 + 2 = 3.
    for (std::size_t i = 0; attributes != nullptr && attributes[i] != nullptr; i += 2) {
        ++nodes;
    }
    AddNodes(context, nodes);
}

void CountingComment(void* context, const xmlChar* text) {
    CountOf(context).comment(context, text);
    AddNodes(context, 1);
}

void CountingInstruction(void* context, const xmlChar* target, const xmlChar* data) {
    CountOf(context).instruction(context, target, data);
    AddNodes(context, 1);
}

// The tree builder's own handlers, with the counters in front; `count` keeps the
// builder's handlers the counters hand on to.
xmlSAXHandler CountingHandler(NodeCount& count) {
    xmlSAXHandler handler;
    // Fields the init leaves alone stay null rather than stack garbage.
    std::memset(&handler, 0, sizeof handler);
    xmlSAX2InitHtmlDefaultSAXHandler(&handler);
    count.startElement = handler.startElement;
    count.comment = handler.comment;
    count.instruction = handler.processingInstruction;
    // A handler the builder lacks stays null, so no wrapper is installed that would call through a
    // null pointer.
    if (count.startElement != nullptr) {
        handler.startElement = &CountingStartElement;
    }
    if (count.comment != nullptr) {
        handler.comment = &CountingComment;
    }
    if (count.instruction != nullptr) {
        handler.processingInstruction = &CountingInstruction;
    }
    return handler;
}

}  // namespace

HtmlTree ParseHtml(std::string_view html, const std::string& charset,
                   const std::function<bool()>& stop, std::size_t maxNodes) {
    static std::once_flag parserReady;
    // call_once runs libxml2's global set-up once per process, even when several threads parse at
    // the same time.
    std::call_once(parserReady, [] { xmlInitParser(); });
    if (html.empty()) {
        return nullptr;
    }
    // Fed in slices, so that a caller who stops waiting is not held for a whole page
    // and no length has to fit libxml2's int.
    constexpr std::size_t kSlice = 256 * 1024;
    NodeCount count;
    count.max = maxNodes;
    // The context copies the handler; its user data stays the context itself.
    xmlSAXHandler counting = CountingHandler(count);
    htmlParserCtxtPtr context = htmlCreatePushParserCtxt(
        maxNodes > 0 ? &counting : nullptr, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_NONE);
    if (context == nullptr) {
        return nullptr;
    }
    context->_private = &count;
    htmlCtxtUseOptions(
        context, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (!charset.empty()) {
        if (xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(charset.c_str())) {
            xmlSwitchToEncoding(context, handler);
        }
    }
    bool stopped = false;
    for (std::size_t offset = 0; offset < html.size(); offset += kSlice) {
        // xmlStopParser already halted inside the last slice; this check keeps the remaining
        // slices from being fed at all.
        if (maxNodes > 0 && count.count >= maxNodes) {
            break;  // the tree so far is the page's
        }
        if (stop && stop()) {
            stopped = true;
            break;
        }
        const std::size_t length = std::min(kSlice, html.size() - offset);
        // length is at most kSlice, so the int cast keeps its value whatever the page's size.
        htmlParseChunk(context, html.data() + offset, static_cast<int>(length), 0);
    }
    // The terminating call is made on every path, also after a cap or a stop, so the parser
    // finishes what it holds.
    htmlParseChunk(context, nullptr, 0, 1);
    HtmlTree tree(context->myDoc);
    // Ownership moves to HtmlTree; the context's pointer is cleared before the context is freed.
    context->myDoc = nullptr;
    htmlFreeParserCtxt(context);
    // A stop drops even the partial tree so the caller gets null, while the node cap keeps what
    // was built.
    if (stopped) {
        tree.reset();
    }
    return tree;
}

xmlNode* HtmlRoot(const HtmlTree& tree) {
    return tree ? xmlDocGetRootElement(tree.get()) : nullptr;
}

bool IsElement(const xmlNode* node, const char* name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->name != nullptr &&
           xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

bool HasAttr(const xmlNode* node, const char* name) {
    return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

std::string Attr(const xmlNode* node, const char* name) {
    // xmlGetProp returns an allocated copy; it is copied into std::string and then released with
    // xmlFree.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) {
        return std::string();
    }
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
}

std::string TextContent(const xmlNode* node) {
    // xmlNodeGetContent joins the text of the node and all its descendants into one allocated
    // string, freed after copying.
    xmlChar* text = xmlNodeGetContent(node);
    if (text == nullptr) {
        return std::string();
    }
    std::string out(reinterpret_cast<const char*>(text));
    xmlFree(text);
    return out;
}

}  // namespace tamsel
