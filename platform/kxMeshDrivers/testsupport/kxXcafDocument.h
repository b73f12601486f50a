#pragma once
// An empty XCAF document for the tests and samples that write CAD files through Open CASCADE.

#include <TDF_Label.hxx>
#include <TDocStd_Application.hxx>
#include <TDocStd_Document.hxx>
#include <XCAFApp_Application.hxx>

namespace kx {
namespace testsupport {

// Closed when the holder goes.
struct XcafDocument {
    XcafDocument() {
        application = XCAFApp_Application::GetApplication();
        application->NewDocument("MDTV-XCAF", document);
    }
    ~XcafDocument() {
        // Unlinks the graph nodes of layers and GD&T, which hold handles to each other.
        document->Main().Root().ForgetAllAttributes(Standard_True);
        application->Close(document);
    }
    XcafDocument(const XcafDocument&) = delete;
    XcafDocument& operator=(const XcafDocument&) = delete;

    Handle(TDocStd_Application) application;
    Handle(TDocStd_Document) document;
};

}  // namespace testsupport
}  // namespace kx
