/*
 * Turns a scheme request into a cloud media request and the result back into a scheme answer, with
 * one byte budget per handler that its copies share.
 */
#include "app/media_scheme_wiring.h"

#include "cloud/cloud_media_request.h"

namespace pw {
namespace {

// The budget outlives every share that still points into it: the share is
// released first.
struct BudgetHold {
    // Declared first because members are destroyed in reverse order: share goes while the budget
    // is still there.
    std::shared_ptr<ByteBudget> budget;
    std::shared_ptr<void> share;
};

}  // namespace

SchemeHandler cloudasset_scheme_handler(std::shared_ptr<const AppState> app) {
    auto budget = std::make_shared<ByteBudget>(kCloudMediaBodyBudget);
    return [app = std::move(app), budget](const SchemeRequest& request) {
        CloudMediaServices services;
        services.budget = budget.get();
        MediaAnswer answer =
            serve_cloudasset_request(get_cloud_context(*app), {request.method, request.target, request.headers}, services);
        SchemeAnswer out;
        out.status = answer.status;
        out.headers = std::move(answer.headers);
        out.body = std::move(answer.body);
        // An answer without a budget share needs no hold.
        if (answer.budget_share) out.hold = std::make_shared<BudgetHold>(BudgetHold{budget, std::move(answer.budget_share)});
        return out;
    };
}

}  // namespace pw
