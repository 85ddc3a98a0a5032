// The busy cursor over every window of the program, "Resultado" included, while a run works.
#pragma once

class TBusyCursor {
public:
    TBusyCursor() = default;
    ~TBusyCursor() { Show(false); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

    // Idempotent: shows or takes back the one cursor this object set.
    void Show(bool busy);

private:
    bool shown_ = false;
};
