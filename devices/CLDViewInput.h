#pragma once
// The observer interface of the input step's views: the input controller notifies
// them. A view starts without a controller; the controller stores itself in the view
// when it registers it, and the view then answers that controller.
//
// UI thread.

class CLDControllerInput;

class CLDViewInput {
public:
    CLDViewInput() = default;
    virtual ~CLDViewInput() = default;
    CLDViewInput(const CLDViewInput&) = delete;
    CLDViewInput& operator=(const CLDViewInput&) = delete;

    [[nodiscard]] virtual CLDControllerInput* GetController() const { return m_controller; }
    virtual void SetController(CLDControllerInput* controller) { m_controller = controller; }

private:
    CLDControllerInput* m_controller = nullptr;
};
