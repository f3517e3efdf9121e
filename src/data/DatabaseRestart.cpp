// RestartDataBase: brings a database online through the Firebird service
// manager. The password travels in the service attachment's parameter block,
// never on a command line.
#include <memory>

#include "data/DataModReport.h"
#include "data/ScriptExecution.h"
#include "data/detail/FbApi.h"
#include "platform/Settings.h"

namespace kova {

namespace {

using namespace Firebird;

struct XpbDisposer {
  void operator()(IXpbBuilder* builder) const {
    if (builder) builder->dispose();
  }
};
using XpbBuilder = std::unique_ptr<IXpbBuilder, XpbDisposer>;

constexpr const char* kServiceManager = "localhost/3050:service_mgr";

// An attachment to the service manager; detached (or released) on
// destruction.
class ServiceAttachment final {
 public:
  ServiceAttachment() {
    fb::Status st;
    XpbBuilder spb(fb::Util()->getXpbBuilder(&st, IXpbBuilder::SPB_ATTACH, nullptr, 0));
    st.Check(kServiceManager);
    spb->insertString(&st, isc_spb_user_name, "SYSDBA");
    spb->insertString(&st, isc_spb_password, SysdbaPassword().c_str());
    st.Check(kServiceManager);
    IProvider* provider = fb::Master()->getDispatcher();
    service_ =
        provider->attachServiceManager(&st, kServiceManager, spb->getBufferLength(&st), spb->getBuffer(&st));
    provider->release();
    st.Check(kServiceManager);
  }
  ~ServiceAttachment() {
    if (!service_) return;
    fb::Status st;
    service_->detach(&st);
    if (st.Failed()) service_->release();  // a failed detach still owns the reference
  }
  ServiceAttachment(const ServiceAttachment&) = delete;
  ServiceAttachment& operator=(const ServiceAttachment&) = delete;

  IService* operator->() const { return service_; }

 private:
  IService* service_ = nullptr;
};

// Waits until the running service request has finished; an error of the
// request is raised by the query that reports it.
void WaitForCompletion(IService* service, const std::string& context) {
  fb::Status st;
  const unsigned char request[] = {isc_info_svc_line};
  unsigned char buffer[1024];
  for (;;) {
    service->query(&st, 0, nullptr, sizeof request, request, sizeof buffer, buffer);
    st.Check(context);
    // The reply holds isc_info_svc_line, a two-byte length and the text; an
    // empty line means the request is over.
    if (buffer[0] != isc_info_svc_line) return;
    const unsigned length = buffer[1] | (buffer[2] << 8);
    if (length == 0) return;
  }
}

}  // namespace

bool RestartDataBase(const std::string& ABaseDonnees) {
  try {
    ServiceAttachment service;
    fb::Status st;
    XpbBuilder spb(fb::Util()->getXpbBuilder(&st, IXpbBuilder::SPB_START, nullptr, 0));
    st.Check(ABaseDonnees);
    spb->insertTag(&st, isc_action_svc_properties);
    spb->insertString(&st, isc_spb_dbname, ABaseDonnees.c_str());
    spb->insertInt(&st, isc_spb_options, isc_spb_prp_db_online);
    st.Check(ABaseDonnees);
    {
      fb::Utf8FileNames utf8;  // the database's path
      service->start(&st, spb->getBufferLength(&st), spb->getBuffer(&st));
    }
    st.Check(ABaseDonnees);
    WaitForCompletion(service.operator->(), ABaseDonnees);
    return true;
  } catch (const std::exception& error) {
    ReportDataModError("RestartDataBase", ABaseDonnees, error);
    return false;
  }
}

}  // namespace kova
