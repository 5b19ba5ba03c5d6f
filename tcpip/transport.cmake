# TCP: sockets, reception, transmission, the FIFO calls and the module tick.
sm_sources(tcpip_stack transport/tcp.cpp transport/tcp_rx.cpp transport/tcp_tx.cpp
           transport/tcp_fifo.cpp transport/tcp_timer.cpp)
