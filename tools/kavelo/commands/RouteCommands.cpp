/*
 * Registers kavelo routes and its three subcommands, which act on the platform's media graph
 * rather than on one camera. show and activate both go through Load, which refuses a file by what
 * stat reports before the library parses the YAML, then maps the library's reason to an exit
 * status. PrintRoute renders the loaded KvRoute either as two text tables or as one JSON document.
 * activate applies the route only after it has loaded, and reset clears the active routes without
 * reading any file.
 */
#include "commands/RouteCommands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "common/CommandError.h"
#include "InputFile.h"
#include "output/JsonObject.h"
#include "KaveloSDK.h"
#include "output/LibraryReason.h"
#include "camera/SensorSession.h"
#include "output/TextTable.h"

namespace kavelo {

namespace {


// A missing file, a folder or a file larger than the library reads are refused before the media
// graph is read.
void CheckFile(const std::string& path)
{
    // The size is compared as unsigned long long against the library's bound; a file exactly at
    // the bound passes, and one byte more is refused with both sizes in the message.
    const struct stat status = InputFile::Check(path);
    if (static_cast<unsigned long long>(status.st_size) > KvRouteFileMaxBytes)
        throw CommandError(kExitRefused, "refused " + path + ": it is " + std::to_string(status.st_size) +
                                             " bytes; a route file is at most " + std::to_string(KvRouteFileMaxBytes) +
                                             " bytes");
}

std::shared_ptr<KvRoute> Load(const std::string& path)
{
    CheckFile(path);
    // The library tells a file that is no valid route file (its YAML, a bound passed) from one it
    // cannot apply on this platform.
    KvRouteLoadReason reason = KvRouteLoadReason::None;
    // reason is read only when no route comes back; a returned route is used whatever reason
    // holds.
    std::shared_ptr<KvRoute> route = KvLoadRouteYaml(path, reason);
    if (route)
        return route;
    // The library's last problem is read once and goes into either message.
    const std::string problem = LibraryReason::LastProblem();
    // FileRefused means the file itself was rejected (kExitRefused); any other reason is a failure
    // to load (kExitFailed).
    if (reason == KvRouteLoadReason::FileRefused)
        throw CommandError(kExitRefused, "refused " + path + ": " + SensorSession::Because(problem));
    throw CommandError(kExitFailed, "cannot load " + path + ": " + SensorSession::Because(problem));
}

std::string RoutesText(const KvRoute& route)
{
    std::string text;
    // Each section prints its heading even when empty, so the text always has a routes part
    // followed by a links part; for example, a file with two routes and no links gives the routes
    // table, then "links: none".
    if (route.routes.empty()) {
        text += "routes: none\n";
    } else {
        TextTable table({"SUBDEVICE", "SINK_PAD", "SINK_STREAM", "SOURCE_PAD", "SOURCE_STREAM"});
        for (const KvMediaRoute& r : route.routes)
            table.addRow({r.subdevice, std::to_string(r.sinkPad), std::to_string(r.sinkStream),
                          std::to_string(r.sourcePad), std::to_string(r.sourceStream)});
        text += "routes:\n" + table.render();
    }
    if (route.links.empty()) {
        text += "links: none\n";
    } else {
        TextTable table({"MEDIA_NODE", "SOURCE_ENTITY", "SOURCE_PAD", "SINK_ENTITY", "SINK_PAD"});
        for (const KvMediaLink& l : route.links)
            table.addRow({l.mediaNode, std::to_string(l.sourceEntity), std::to_string(l.sourcePad),
                          std::to_string(l.sinkEntity), std::to_string(l.sinkPad)});
        text += "links:\n" + table.render();
    }
    return text;
}

// The keys follow the text tables' columns in snake case; routes and links are arrays that may be
// empty, and activated tells show (false) from activate (true).
rapidjson::Document RoutesJson(const KvRoute& route, const std::string& path, bool activated)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    rapidjson::Value routes(rapidjson::kArrayType);
    for (const KvMediaRoute& r : route.routes) {
        JsonObject object(allocator);
        object.add("subdevice", r.subdevice)
            .add("sink_pad", r.sinkPad)
            .add("sink_stream", r.sinkStream)
            .add("source_pad", r.sourcePad)
            .add("source_stream", r.sourceStream);
        routes.PushBack(object.take(), allocator);
    }
    rapidjson::Value links(rapidjson::kArrayType);
    for (const KvMediaLink& l : route.links) {
        JsonObject object(allocator);
        // Entity ids are widened to int64_t, while the pads are added as they are.
        object.add("media_node", l.mediaNode)
            .add("source_entity", static_cast<int64_t>(l.sourceEntity))
            .add("source_pad", l.sourcePad)
            .add("sink_entity", static_cast<int64_t>(l.sinkEntity))
            .add("sink_pad", l.sinkPad);
        links.PushBack(object.take(), allocator);
    }
    document.AddMember("file", rapidjson::Value(path.c_str(), allocator), allocator);
    document.AddMember("routes", routes, allocator);
    document.AddMember("links", links, allocator);
    document.AddMember("activated", activated, allocator);
    return document;
}

void PrintRoute(Context& context, const KvRoute& route, const std::string& path, bool activated)
{
    // In text mode only activate prefixes the path with "activated ", so show prints just the path
    // line before the tables.
    if (context.json())
        context.output().printJson(RoutesJson(route, path, activated));
    else
        context.output().print((activated ? "activated " : "") + path + "\n" + RoutesText(route));
}

}  // namespace

void AddRouteCommands(CLI::App& app, Context& context)
{
    Command* routes = context.addCommand(
        app, "routes",
        "Media routes of the platform's camera front end: show what a route file gives, activate it, or clear the "
        "active routes",
        {"kavelo routes show routes.yaml", "kavelo routes activate routes.yaml"}, nullptr);
    routes->details("The media routes and links of a route file: shown without activating them, or applied to "
                    "the platform's media graph (the cameras are found again afterwards); and the active "
                    "routing tables cleared. No camera is chosen. A missing file or one larger than 65536 bytes "
                    "is refused before the graph is read, a file that is no valid route file or passes one of "
                    "the library's bounds by the library's reading (status 4 both).");
    // A bare kavelo routes is a usage error: exactly one of show, activate or reset must follow.
    routes->require_subcommand(1);

    // The path lives in a static string because the command's callback reads it when the command
    // runs, after this function has returned.
    static std::string showPath;
    context.addCommand(*routes, "show",
                       "Print the routes and links a route file gives on this machine, without activating them",
                       {"kavelo routes show routes.yaml", "kavelo routes show routes.yaml --json"},
                       [&context] { PrintRoute(context, *Load(showPath), showPath, false); })
        ->add_option("FILE", showPath, "The route file (YAML)")
        ->required();

    static std::string activatePath;
    context
        .addCommand(*routes, "activate",
                    "Apply a route file to the platform's media graph (routing tables, links, formats); the cameras "
                    "are found again afterwards",
                    {"kavelo routes activate routes.yaml", "kavelo routes activate routes.yaml --json"},
                    [&context] {
                        // The file is loaded and checked before the library is asked to activate
                        // anything, so a refused or invalid file never reaches
                        // KvActivateYamlRoutes.
                        const std::shared_ptr<KvRoute> route = Load(activatePath);
                        if (KvActivateYamlRoutes(route) != 0)
                            throw CommandError(kExitFailed, "cannot activate " + activatePath + ": " +
                                                                SensorSession::Because(LibraryReason::LastProblem()));
                        // The routes are printed only after the library has applied them, with
                        // activated set to true.
                        PrintRoute(context, *route, activatePath, true);
                    })
        ->add_option("FILE", activatePath, "The route file (YAML)")
        ->required();

    context.addCommand(*routes, "reset", "Clear the routing tables of the platform's media device",
                       {"kavelo routes reset", "kavelo routes reset --json"}, [&context] {
                           // reset needs no file and no camera; a non-zero status is reported with
                           // the library's last problem.
                           if (KvResetActiveRoutes() != 0)
                               throw CommandError(kExitFailed, "cannot reset the active routes: " +
                                                                   SensorSession::Because(LibraryReason::LastProblem()));
                           if (context.json()) {
                               rapidjson::Document document(rapidjson::kObjectType);
                               document.AddMember("reset", true, document.GetAllocator());
                               context.output().printJson(document);
                           } else {
                               context.output().print("reset the active routes\n");
                           }
                       });
}

}  // namespace kavelo
